// The HTTP server: plain HTTP on one port of every address. One I/O thread accepts, reads
// requests under time limits and serves websocket watchers; each request's handler runs on a
// thread of its own. Connections are bounded, and no peer or resource limit stops serving.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>

#include "core/error.h"
#include "http/router.h"

namespace murvel::http {

// The user owning the peer socket of a connection from this machine.
using PeerOwnerLookup = std::function<Result<uid_t>(int fd)>;

// How a server other than the daemon's serves; the defaults are the daemon's.
struct ServerOptions {
  // PEM files: when set, every connection speaks TLS with this certificate.
  std::string tlsCertFile, tlsKeyFile;
  size_t maxBody = 0;  // 0: the daemon's limits
  size_t maxWebSocketMessage = 1 << 20;
  // Bytes waiting for one websocket recipient beyond which it is dropped.
  size_t maxQueuedPerWebSocket = 256u << 20;
  // Open connections per kind of sender (this machine, others).
  size_t maxConnections = 256;
};

class Server {
 public:
  // peerOwner tells which user made a connection from this machine's loopback.
  Server(const Router& router, PeerOwnerLookup peerOwner, ServerOptions options = {});
  ~Server();
  // Binds port on 0.0.0.0 and [::]; fails when either is taken.
  MaybeError listen(unsigned short port);
  // Binds one address ("0.0.0.0", "::", "127.0.0.1", ...); loads the TLS files first.
  MaybeError listen(const std::string& address, unsigned short port);
  // Serves until the process ends.
  Error serve();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murvel::http
