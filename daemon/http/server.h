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

class Server {
 public:
  // peerOwner tells which user made a connection from this machine's loopback.
  Server(const Router& router, PeerOwnerLookup peerOwner);
  ~Server();
  // Binds port on 0.0.0.0 and [::]; fails when either is taken.
  MaybeError listen(unsigned short port);
  // Serves until the process ends.
  Error serve();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murvel::http
