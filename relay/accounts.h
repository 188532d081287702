// The account rules: sign-up, log-in, log-out, profile changes and who a token belongs to.
// Passwords are kept as Argon2id hashes and tokens (256 random bits) as SHA-256 digests;
// failed log-ins lock an identifier out for a short time.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "reply.h"
#include "secrets.h"
#include "store.h"

namespace murvel::relay {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct LockoutRule {
  int failures = 5;                                    // within `window`, then locked
  std::chrono::seconds window = std::chrono::minutes(15);
  std::chrono::seconds lockout = std::chrono::seconds(60);
  size_t maxTracked = 10000;                           // identifiers remembered at most
};

// Texts of the refusals, for the pages and the tests.
namespace refusals {
inline constexpr std::string_view kUsernameTaken = "that user name is taken";
inline constexpr std::string_view kEmailTaken = "that e-mail address is taken";
inline constexpr std::string_view kShortPassword = "the password must have at least 8 characters";
inline constexpr std::string_view kBadLogin = "unknown user name or e-mail address, or wrong password";
inline constexpr std::string_view kLockedOut = "too many failed log-ins: try again in a minute";
inline constexpr std::string_view kBadToken = "not logged in: the token is unknown or was revoked";
inline constexpr std::string_view kGithubUnverified = "that GitHub account is not verified here: sign in with GitHub again";
}  // namespace refusals

class Accounts {
 public:
  Accounts(Store& store, PasswordCost cost, LockoutRule rule = {},
           Clock clock = [] { return std::chrono::steady_clock::now(); });

  ApiReply signup(std::string_view body);
  ApiReply login(std::string_view body);
  ApiReply logout(std::string_view token);
  ApiReply updateUser(std::string_view token, std::string_view body);

  // The user a token belongs to; none for an unknown, revoked or empty one.
  Result<std::optional<User>> authenticate(std::string_view token);
  // A new token for the user: the answer of a completed sign-in.
  ApiReply signedIn(const User& user);

  // GitHub accounts seen through a finished GitHub sign-in, which a sign-up may link to.
  void verifiedGithubUser(const std::string& githubID);

 private:
  bool lockedOut(const std::string& identifier);
  void failedLogin(const std::string& identifier);

  Store& store_;
  PasswordCost cost_;
  LockoutRule rule_;
  Clock clock_;
  std::string dummyHash_;  // verified against for unknown names, so both take as long

  struct Failures {
    int count = 0;
    std::chrono::steady_clock::time_point first, lockedUntil;
  };
  std::mutex mutex_;
  std::map<std::string, Failures> failures_;
  std::map<std::string, std::chrono::steady_clock::time_point> verifiedGithub_;
};

// The "user" object of answers: "id", "username", "email".
std::string userJSON(const User& user);
// "Token <token>" from an Authorization header; empty otherwise.
std::string bearerToken(std::string_view authorization);

}  // namespace murvel::relay
