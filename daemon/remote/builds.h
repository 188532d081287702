// The builds of the daemon shipped beside its executable, one per remote system, and the name a
// build has on a remote host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace murvel::remote {

// "tarnwickd-linux" for "Linux", "tarnwickd-darwin" for "Darwin" (exact), none for others.
std::optional<std::string> buildPrefix(const std::string& systemName);

// Of the names beginning with the prefix, the last in name order; none when there is none.
std::optional<std::string> chooseBuild(const std::vector<std::string>& names, const std::string& prefix);

// The directory of the running executable.
Result<std::string> executableDir();

// The names in a directory.
Result<std::vector<std::string>> namesIn(const std::string& dir);

// The build's name followed by "-" and the start of its content's SHA-256, so that a copy on a
// remote host is found again exactly when it holds the same bytes.
Result<std::string> contentName(const std::string& path, const std::string& name);

}  // namespace murvel::remote
