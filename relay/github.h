// GitHub sign-in through GitHub's OAuth web flow. The daemon opens the init page with a nonce;
// the page sends the browser to GitHub with state = nonce; GitHub's callback brings a code that
// is exchanged for an access token, which looks the GitHub user up. The daemon's check with the
// same nonce then gets a token ("Complete") or, for a GitHub user without an account here, what
// to prefill a sign-up with ("GithubOnly").
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "accounts.h"
#include "config.h"
#include "net/client.h"

namespace murvel::relay {

using Fetch = std::function<net::HttpOutcome(const net::HttpRequest&)>;

inline constexpr std::string_view kGithubNotSetUp = "GitHub sign-in is not set up on this server";

// A page for the browser: HTML, or a redirect when `location` is set.
struct PageReply {
  int status = 200;
  std::string html;
  std::string location;
};

class GithubSignIn {
 public:
  GithubSignIn(std::optional<GithubApp> app, std::string publicURL, Accounts& accounts, Store& store,
               Fetch fetch = net::fetch);

  PageReply init(const std::string& nonce);
  PageReply callback(const std::string& code, const std::string& state);
  ApiReply check(std::string_view body);

 private:
  struct Pending {
    std::chrono::steady_clock::time_point expires;
    std::optional<std::string> answer;  // set once the callback has run
  };
  Result<std::string> exchangeCode(const std::string& code);
  Result<nlohmann::json> lookUpUser(const std::string& accessToken);
  std::string redirectURI() const { return publicURL_ + "/oauth/github/callback"; }

  std::optional<GithubApp> app_;
  std::string publicURL_;
  Accounts& accounts_;
  Store& store_;
  Fetch fetch_;
  std::mutex mutex_;
  std::map<std::string, Pending> pending_;  // by nonce
};

}  // namespace murvel::relay
