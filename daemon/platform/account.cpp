/*
 * Looks up accounts in the system's password database through the reentrant getpw*_r calls, which
 * share one buffer-growing loop, and reads the host name. A missing account is kept apart from a
 * failed lookup.
 */
#include "platform/account.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/errno_text.h"

namespace murvel::platform {
namespace {

struct Lookup {
  int error = 0;  // errno value; 0 with no entry means there is no such account
  std::optional<Account> account;
};

// Runs a getpw*_r call, growing its buffer while the entry does not fit.
template <class Call>
Lookup lookUpAccount(Call call) {
  // sysconf gives -1 when there is no suggested size; 16384 bytes are used then.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = call(&entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. The buffer doubles until it reaches 16 MiB (1 << 24);
    // after that ERANGE comes back as an error.
    if (rc == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0) return {rc, std::nullopt};
    // rc 0 with found still null means there is no such entry.
    if (!found) return {};
    return {0, Account{entry.pw_name ? entry.pw_name : "", entry.pw_dir ? entry.pw_dir : "",
                       entry.pw_shell ? entry.pw_shell : ""}};
  }
}

}  // namespace

Result<Account> currentAccount() {
  uid_t uid = getuid();
  Lookup lookup = lookUpAccount([uid](passwd* entry, char* buf, size_t size, passwd** found) {
    return getpwuid_r(uid, entry, buf, size, found);
  });
  if (lookup.account) return *std::move(lookup.account);
  if (lookup.error != 0) {
    return Error(fmt::format("user: lookup userid {}: {}", uid, errnoText(lookup.error)));
  }
  return Error(fmt::format("user: unknown userid {}", uid));
}

// Both a failed lookup and an unknown user give no value.
std::optional<std::string> homeOfUser(const std::string& name) {
  Lookup lookup = lookUpAccount([&name](passwd* entry, char* buf, size_t size, passwd** found) {
    return getpwnam_r(name.c_str(), entry, buf, size, found);
  });
  if (!lookup.account) return std::nullopt;
  return lookup.account->homeDir;
}

Result<std::string> hostName() {
  // The array starts zeroed and gethostname gets one byte less than its size, so the result stays
  // null-terminated even if the name is cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return Error(fmt::format("gethostname: {}", errnoText(errno)));
  }
  return std::string(name);
}

}  // namespace murvel::platform
