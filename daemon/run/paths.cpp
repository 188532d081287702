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

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    std::string piece = path.substr(i, slash - i);
    i = slash + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
      continue;
    }
    parts.push_back(piece);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(a + "/" + b);
}

std::string expandTilde(const std::string& path, const std::string& home) {
  if (path.empty() || path[0] != '~') return path;
  if (path.size() > 1 && path[1] != '/') {
    size_t slash = path.find('/');
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    if (auto userHome = platform::homeOfUser(user)) {
      return joinPath(*userHome, slash == std::string::npos ? "" : path.substr(slash));
    }
  }
  return joinPath(home, path.substr(1));
}

std::string expandPath(const std::string& path, const std::string& home, const std::string& cwd) {
  if (path.empty()) return path;
  std::string expanded = expandTilde(path, home);
  if (expanded.empty() || expanded[0] == '/') return expanded;
  return joinPath(cwd, expanded);
}

Resolved resolveExecutable(const session::TerminalMetadata& metadata, const std::string& name) {
  std::string local = expandPath(name, metadata.envStr("HOME"), metadata.dir);
  if (!local.empty() && existsAndNotDir(local)) return {local, true};
  for (const auto& dir : metadata.envList("PATH")) {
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
