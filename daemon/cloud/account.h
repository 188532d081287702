// The account operations behind the /1/ account routes: sign-up, log-in, log-out, the current
// user, profile updates and GitHub sign-in, passed on to the cloud service. The token and the
// user live in the configuration's login state, the GitHub nonce here; each is replaced whole.
// The token goes to the cloud only, never into a reply to the page or the log.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "cloud/api.h"
#include "cloud/opener.h"
#include "config/configuration.h"

namespace murvel::cloud {

// What a route answers: the body on success (status 200), or the status with a short error
// text for the page and a detail for the log only.
struct Reply {
  int status = 200;
  std::string body;
  std::string error;
  std::string detail;
  bool ok() const { return status == 200; }
};

class Account {
 public:
  Account(config::Configuration& config, Fetch fetch, Opener opener);

  Reply signup(std::string body);
  Reply login(std::string body);
  Reply logout();
  Reply currentUser() const;
  Reply updateUser(std::string body);
  Reply initGitHubAuth();
  Reply checkGitHubUserReady();

  std::string nonce() const;

 private:
  void setNonce(std::string nonce);

  config::Configuration& config_;
  Api api_;
  Opener opener_;
  mutable std::mutex nonceMutex_;
  std::string oauthNonce_;
};

// The daemon's opener: the system's browser opener on the configured system path.
Opener systemOpener(const config::Configuration& config);

}  // namespace murvel::cloud
