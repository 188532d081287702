// Where session messages go: a watcher's websocket, or the cloud relay. Each recipient has its
// own bounded queue and writer, so a slow one is coalesced or given up, never waited for.
#pragma once

#include <functional>
#include <string_view>

#include "core/outgoing.h"

namespace murvel {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Queues the message and returns at once; false when the recipient has gone or was given up.
  virtual bool post(OutgoingPtr message) = 0;
  bool post(std::string_view text) { return post(Outgoing::text(std::string(text))); }
  // Sends what is queued, then closes normally.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Called once, from any thread, when the recipient has gone (closed, failed or given up).
  virtual void onClosed(std::function<void()> callback) = 0;
};

}  // namespace murvel
