// The HTTP server: plain HTTP on one port of every address, each connection on a thread of
// its own with its requests one after another; websocket watchers share one I/O thread.
#pragma once

#include <memory>

#include "core/error.h"
#include "http/router.h"

namespace murvel::http {

class Server {
 public:
  explicit Server(const Router& router);
  ~Server();
  // Binds port on 0.0.0.0 and [::]; fails when either is taken.
  MaybeError listen(unsigned short port);
  // Serves until accepting fails; returns that failure.
  Error serve();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murvel::http
