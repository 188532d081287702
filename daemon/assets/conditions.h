// Conditional requests over a file's modification time. The tree has no entity tags, so an
// entity-tag condition holds only for "*".
#pragma once

#include <string>

#include "assets/tree.h"
#include "http/message.h"

namespace murvel::assets {

enum class Precondition { kProceed, kNotModified, kFailed };

// If-Match, If-Unmodified-Since, If-None-Match and If-Modified-Since, in the order HTTP
// evaluates them. A Unix-epoch modTime counts as unknown: time conditions are then ignored.
Precondition checkPreconditions(const http::Request& request, Time modTime);

// If-Modified-Since alone, as directory listings answer it.
bool notModifiedSince(const http::Request& request, Time modTime);

// The Range header to honour: empty unless the method is GET or HEAD and any If-Range names
// exactly this modification time.
std::string rangeToHonour(const http::Request& request, Time modTime);

}  // namespace murvel::assets
