// The reply for one open file: its content whole or in byte ranges, or a conditional answer.
#pragma once

#include "assets/tree.h"
#include "http/message.h"

namespace murvel::assets {

http::Response serveContent(const http::Request& request, File& file);

// A plain-text error reply, as file servers give them.
http::Response plainError(int status, std::string_view text);

}  // namespace murvel::assets
