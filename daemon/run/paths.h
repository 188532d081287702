// Path helpers shared by the runner, the builtins and the completions.
#pragma once

#include <string>

#include "core/path.h"
#include "session/model.h"

namespace murvel::run {

using ::murvel::cleanPath;
using ::murvel::joinPath;

// "~" and "~/x" from home; "~user/x" from the account database (home when there is no such user).
std::string expandTilde(const std::string& path, const std::string& home);

// expandTilde, then a relative result joined to cwd; absolute results are not cleaned.
std::string expandPath(const std::string& path, const std::string& home, const std::string& cwd);

struct Resolved {
  std::string path;
  bool found = false;
};

// The session directory first (also for bare names), then the search path; execute permission
// is not tested.
Resolved resolveExecutable(const session::TerminalMetadata& metadata, const std::string& name);

// The path exists (links followed) and is a directory.
bool dirExists(const std::string& path);

}  // namespace murvel::run
