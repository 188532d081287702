/*
 * Cleans slash paths lexically by splitting them into elements and rebuilding them, and joins two
 * paths by cleaning their concatenation.
 */
#include "core/path.h"

#include <vector>

namespace murvel {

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
      // ".." cancels a real element but not an earlier ".."; at the root it is dropped because
      // nothing lies above "/", so "/../a" gives "/a" while "../../a" stays.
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
  // When everything cancels, for example "a/..", the result is "."; a rooted path never ends up
  // empty because `out` starts with "/".
  return out.empty() ? "." : out;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(a + "/" + b);
}

}  // namespace murvel
