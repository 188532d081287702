// Putting a build of the daemon on a remote host: into ~/.murvel/bin there (mode 0700), under a
// temporary name first and renamed into place, so a partial copy is never run; a build already
// there under its content name is not copied again.
#pragma once

#include <string>

#include "core/error.h"

namespace murvel::remote {

// Where the build named `contentName` lives on the remote host, from the remote user's home.
std::string remoteBuildPath(const std::string& contentName);

// True when it copied, false when the build was there already.
Result<bool> installBuild(const std::string& host, const std::string& localPath, const std::string& contentName);

}  // namespace murvel::remote
