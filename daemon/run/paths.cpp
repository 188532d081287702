/*
 * Expands "~" and relative paths against a given home and directory, and checks with stat (links
 * followed) whether a path is a directory or some other existing file.
 */
#include "run/paths.h"

#include <sys/stat.h>

#include <vector>

#include "platform/account.h"

namespace murvel::run {
namespace {

bool existsAndNotDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::string expandTilde(const std::string& path, const std::string& home) {
  if (path.empty() || path[0] != '~') return path;
  // The user name runs up to the first slash. An unknown user falls through to the plain home
  // join, so "~nobodyknown/x" becomes home/nobodyknown/x.
  if (path.size() > 1 && path[1] != '/') {
    size_t slash = path.find('/');
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    if (auto userHome = platform::homeOfUser(user)) {
      return joinPath(*userHome, slash == std::string::npos ? "" : path.substr(slash));
    }
  }
  // An empty home turns "~" into "" and "~/x" into "/x".
  return joinPath(home, path.substr(1));
}

std::string expandPath(const std::string& path, const std::string& home, const std::string& cwd) {
  if (path.empty()) return path;
  std::string expanded = expandTilde(path, home);
  // An empty result from an empty home is returned without being joined to cwd.
  if (expanded.empty() || expanded[0] == '/') return expanded;
  return joinPath(cwd, expanded);
}

Resolved resolveExecutable(const session::TerminalMetadata& metadata, const std::string& name) {
  std::string local = expandPath(name, metadata.envStr("HOME"), metadata.dir);
  if (!local.empty() && existsAndNotDir(local)) return {local, true};
  for (const auto& dir : metadata.envList("PATH")) {
    // The name is joined unexpanded to each PATH entry, in list order.
    std::string candidate = joinPath(dir, name);
    if (!candidate.empty() && existsAndNotDir(candidate)) return {candidate, true};
  }
  return {};
}

bool dirExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace murvel::run
