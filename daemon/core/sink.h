// Where session messages go: a watcher's websocket, or the cloud relay.
#pragma once

#include <future>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace murvel {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Sends the parts, joined, as one text message; blocks until it is written or has failed.
  // Large messages are handed over in parts so that nobody copies them whole.
  virtual MaybeError sendParts(std::span<const std::string_view> parts) {
    std::string text;
    for (auto part : parts) text += part;
    return send(text);
  }
  virtual MaybeError send(std::string_view text) {
    std::string_view parts[] = {text};
    return sendParts(parts);
  }
  // Starts sending the parts as one message; they must stay valid until the future is ready.
  // Sinks that can send in the background override it, so a broadcast overlaps its recipients.
  virtual std::future<MaybeError> startSend(std::span<const std::string_view> parts) {
    std::promise<MaybeError> done;
    done.set_value(sendParts(parts));
    return done.get_future();
  }
  // False once the peer has gone; such a sink is dropped from its session.
  virtual bool isOpen() const { return true; }
};

}  // namespace murvel
