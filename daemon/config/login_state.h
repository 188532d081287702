// The login state with the cloud service. It lives in memory only: every start begins logged out.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace murvel::config {

// The cloud account as the daemon keeps it; JSON "id", "username", "email".
struct MurvelUser {
  std::string id, username, email;
  bool operator==(const MurvelUser&) const = default;
};

// Account requests replace the token and the user while other requests read them, so every
// read and write takes the lock and readers get a whole old or new value.
class LoginState {
 public:
  LoginState() = default;
  LoginState(const LoginState& other);
  LoginState& operator=(const LoginState& other);

  std::string token() const;
  void setToken(std::string token);
  std::optional<MurvelUser> user() const;
  void setUser(MurvelUser user);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::string token_;
  std::optional<MurvelUser> user_;
};

}  // namespace murvel::config
