// The account that runs the daemon, other users' home directories and the machine's name,
// all from the system's databases rather than the process environment.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace murvel::platform {

struct Account {
  std::string username;
  std::string homeDir;  // as the account database holds it; may be empty
  std::string shell;    // the login shell; may be empty
};

// The account of the process's real user id.
Result<Account> currentAccount();

// The home directory of the named user, or none when there is no such user.
std::optional<std::string> homeOfUser(const std::string& name);

Result<std::string> hostName();

}  // namespace murvel::platform
