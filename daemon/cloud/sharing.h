// Sharing a terminal through the cloud service: the audiences on offer, registering a terminal
// with the cloud and keeping it connected to the share relay, and ending that at log-out. The
// session holds the relay connection (its `cloudConn`); this only makes it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cloud/account.h"
#include "cloud/api.h"
#include "cloud/share_link.h"
#include "config/configuration.h"
#include "session/session.h"

namespace murvel::cloud {

// The start request: "termID" and "audience" ("publicLink", "githubRepoID"), keys matched
// without regard to case.
struct StartRequest {
  std::string termID;
  bool publicLink = false;
  std::int64_t githubRepoID = 0;
};
Result<StartRequest> decodeStartRequest(std::string_view body);

class Sharing {
 public:
  Sharing(const config::Configuration& config, session::Registry& terminals, Fetch fetch = net::fetch);

  // The cloud's audiences for the request body, passed on both ways unchanged.
  Reply audiences(std::string body) const;
  // Sets the audience, registers the terminal with the cloud and opens its relay connection.
  Reply start(std::string_view body) const;
  // connectToShare: opens a relay connection for the session with the token; it passes the
  // relay's messages on to the session's watchers and is not yet the session's.
  Result<std::shared_ptr<ShareLink>> connectToShare(const session::SessionPtr& session) const;
  // At log-out: every terminal shared through the cloud stops being so.
  void stopAll() const;

 private:
  const config::Configuration& config_;
  session::Registry& terminals_;
  Api api_;
};

}  // namespace murvel::cloud
