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
  // False once the peer has gone; such a sink is dropped from its session.
  virtual bool isOpen() const { return true; }
};

}  // namespace murvel
