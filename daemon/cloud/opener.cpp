/*
 * Finds the platform's page opener, builds a reduced environment for it, and spawns it with the
 * URL as its only argument. The result is the opener's exit code, or 0 when it is still running
 * after `wait`. In that case a detached thread reaps it later.
 */
#include "cloud/opener.h"

#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "platform/process.h"

namespace murvel::cloud {
namespace {

#ifdef __APPLE__
Result<std::string> findOpener(const std::vector<std::string>&) { return std::string("/usr/bin/open"); }
#else
Result<std::string> findOpener(const std::vector<std::string>& systemPath) {
  for (const auto& dir : systemPath) {
    // Relative and empty entries are skipped, so the opener found never depends on the daemon's
    // working directory.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = dir + "/xdg-open";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return Error("xdg-open: executable file not found in the system path");
}
#endif

// What the opener needs to reach the user's desktop, and nothing else of the daemon's.
std::vector<std::string> openerEnvironment(const std::vector<std::string>& systemPath) {
  std::string path;
  // Joins the entries with ':'; {"/a", "/b"} gives PATH=/a:/b.
  for (const auto& dir : systemPath) path += (path.empty() ? "" : ":") + dir;
  std::vector<std::string> env{"PATH=" + path};
  for (const char* name : {"HOME", "USER", "LANG", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                           "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"}) {
    // Variables the daemon does not have are left out rather than set empty.
    if (const char* value = ::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

}  // namespace

Result<int> openInBrowser(const std::string& url, const std::vector<std::string>& systemPath,
                          std::chrono::milliseconds wait) {
  auto opener = findOpener(systemPath);
  if (!opener) return opener.error();
  platform::SpawnOptions options;
  options.path = *opener;
  options.argv = {*opener, url};
  options.env = openerEnvironment(systemPath);
  options.dir = "/";
  options.newSession = true;
  auto pid = platform::spawn(options);
  if (!pid) return pid.error();
  auto status = platform::waitForAtMost(*pid, wait);
  if (!status) return status.error();
  // An empty status means the wait ran out while the child was still alive. It counts as opened,
  // and a detached thread waits for the child so it does not linger as a zombie.
  if (!*status) {
    std::thread([child = *pid] { (void)platform::waitFor(child); }).detach();
    return 0;
  }
  return platform::exitCodeOf(**status);
}

}  // namespace murvel::cloud
