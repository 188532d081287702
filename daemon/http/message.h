// The HTTP layer's view of one request and its reply. Handlers turn a Request into a
// Response and never see sockets, so they are testable without a server.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/sink.h"

namespace murvel::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string target;  // as received: path and query
  std::string path;    // percent-decoded path
  std::string query;   // raw text after "?"
  Headers headers;
  std::string body;
  // "IP:port"; an IPv4-mapped IPv6 peer is written as plain IPv4, other IPv6 peers as "[ip]:port".
  std::string remoteAddress;
  // The sender is on this machine's loopback but runs as another user than the daemon (or
  // who it is could not be told).
  bool fromOtherUser = false;

  // Case-insensitive header lookup; empty when absent.
  std::string header(std::string_view name) const;
  // Every value of a query parameter, in order.
  std::vector<std::string> queryValues(std::string_view name) const;
};

// A watcher connection after a websocket upgrade: a recipient with its own queue and writer.
// The server reads it, answering control frames and discarding data, until it closes or fails.
class WebSocket : public MessageSink {
 public:
  // From now on, each text message received goes to `callback` (on the connection's I/O
  // strand, one at a time) instead of being discarded. Set it in the upgrade callback so
  // that no message comes first.
  virtual void onText(std::function<void(std::string text)> callback) = 0;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Set by a handler that accepts a websocket upgrade: the server passes the connection, then
  // answers the handshake, so no message sent once the peer has the answer can miss it.
  // Messages queue until the handshake is done; when it fails the connection is closed.
  std::function<void(std::shared_ptr<WebSocket>)> upgrade;
  // Runs once the reply has been written, with the write's failure if it failed, on the
  // request's thread while the connection goes on with its next request (so it may take long).
  std::function<void(const MaybeError& writeError)> afterReply;

  void setHeader(std::string_view name, std::string value);
  std::string header(std::string_view name) const;
  void setJSON() { setHeader("Content-Type", "application/json"); }
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string percentDecode(std::string_view s);

}  // namespace murvel::http
