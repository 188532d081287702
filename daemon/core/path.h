// Slash-separated paths, cleaned lexically.
#pragma once

#include <string>

namespace murvel {

// Repeated "/" collapse, "." goes, ".." removes the element before it, no trailing "/"; an
// empty path becomes ".".
std::string cleanPath(const std::string& path);

// Joins with one "/" and cleans; empty parts are ignored, all empty gives "".
std::string joinPath(const std::string& a, const std::string& b);

}  // namespace murvel
