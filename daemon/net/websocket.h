// The outbound websocket client (ws and wss). A connection is a MessageSink: posting queues
// the text and returns at once from any thread; one writer thread per connection sends in
// order, and a peer that falls too far behind is given up. Received messages go to a callback
// on that thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/sink.h"
#include "net/client.h"

namespace murvel::net {

// How a connection ended: the peer's close message, or a failure.
struct WebSocketEnd {
  bool closedByPeer = false;  // a close message arrived
  int closeCode = 0;
  std::string reason;  // the close reason, or the failure's text
};

struct WebSocketHandlers {
  std::function<void(std::string_view message, bool binary)> onMessage;
  // Called once, after the last message.
  std::function<void(const WebSocketEnd&)> onEnd;
};

struct WebSocketRequest {
  std::string url;
  Headers headers;  // sent with the handshake; no Origin is added
  Limits limits;    // connect: the whole handshake; maxBody: the longest message read
  // A peer silent this long is given up; it is pinged after half of it.
  std::chrono::milliseconds idleLimit{std::chrono::seconds(60)};
  // When set, the connection goes over this Unix socket; the URL gives Host and target.
  std::string unixSocket;
};

class WebSocketClient : public MessageSink {
 public:
  using MessageSink::post;
};

// Connects and completes the handshake within the limits; the handlers start being called
// once it returns.
Result<std::shared_ptr<WebSocketClient>> connectWebSocket(const WebSocketRequest& request,
                                                          WebSocketHandlers handlers);

}  // namespace murvel::net
