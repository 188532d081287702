// Where session messages go: a watcher's websocket, or the cloud relay.
#pragma once

#include <string_view>

#include "core/error.h"

namespace murvel {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Sends one text message; blocks until it is written or has failed.
  virtual MaybeError send(std::string_view text) = 0;
};

}  // namespace murvel
