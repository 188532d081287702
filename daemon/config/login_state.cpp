/*
 * Implements LoginState. Each accessor copies or replaces the token and the user while holding
 * mutex_, and copying locks the source, so no copy mixes old and new values.
 */
#include "config/login_state.h"

namespace murvel::config {

LoginState::LoginState(const LoginState& other) {
  std::lock_guard lock(other.mutex_);
  token_ = other.token_;
  user_ = other.user_;
}

LoginState& LoginState::operator=(const LoginState& other) {
  if (this == &other) return *this;
  // scoped_lock takes both mutexes without deadlock, even when two states are assigned to each
  // other at once.
  std::scoped_lock lock(mutex_, other.mutex_);
  token_ = other.token_;
  user_ = other.user_;
  return *this;
}

std::string LoginState::token() const {
  std::lock_guard lock(mutex_);
  return token_;
}

void LoginState::setToken(std::string token) {
  std::lock_guard lock(mutex_);
  token_.swap(token);
}

std::optional<MurvelUser> LoginState::user() const {
  std::lock_guard lock(mutex_);
  return user_;
}

void LoginState::setUser(MurvelUser user) {
  std::lock_guard lock(mutex_);
  user_ = std::move(user);
}

void LoginState::clear() {
  std::lock_guard lock(mutex_);
  token_.clear();
  user_.reset();
}

}  // namespace murvel::config
