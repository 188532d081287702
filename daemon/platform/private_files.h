// The daemon's own files hold every command line typed: they are made readable by their owner
// only, and existing ones that others can read are reported, never changed.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace murvel::platform {

// Creates path as an empty file of mode 0600 unless something exists there.
MaybeError createPrivateFile(const std::string& path);

// A warning when group or others may read path; nothing when they may not or it is missing.
std::optional<std::string> readableByOthers(const std::string& path);

}  // namespace murvel::platform
