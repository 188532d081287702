// What the relay's core answers a request with: an HTTP status and a JSON body. The handlers
// only copy it into the HTTP reply.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace murvel::relay {

struct ApiReply {
  int status = 200;
  std::string body;
};

// {"success":false,"error":text} with the status.
inline ApiReply refusal(int status, std::string_view text) {
  return {status, json::Writer().beginObject().member("success", false).member("error", text).endObject().take()};
}

}  // namespace murvel::relay
