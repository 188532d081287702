// The local end of a connected session: the ssh tunnel to the remote daemon over a Unix socket
// in a private directory, the ssh that started that daemon, and the websocket to its terminal.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/client.h"
#include "net/websocket.h"
#include "remote/children.h"
#include "session/session.h"

namespace murvel::remote {

// Where requests through the tunnel say they go: the remote daemon's own port on its loopback,
// which its checks of local senders and of the Host header accept.
inline constexpr const char* kRemoteOrigin = "http://127.0.0.1:6624";

// A directory only this user can enter, holding the tunnel's socket; removed with the object.
class TunnelDir {
 public:
  static Result<std::unique_ptr<TunnelDir>> make();
  ~TunnelDir();
  const std::string& socketPath() const { return socket_; }

 private:
  TunnelDir(std::string dir) : dir_(std::move(dir)), socket_(dir_ + "/remote.sock") {}
  std::string dir_;
  std::string socket_;
};

// A request to the remote daemon through the tunnel, with a time limit.
net::HttpRequest throughTunnel(const std::string& socketPath, const std::string& route);

// The JSON object `body` with its "termID" replaced; the error when it is not an object.
Result<std::string> retarget(std::string_view body, const std::string& termID);

class Link : public session::RemoteLink {
 public:
  Link(std::unique_ptr<TunnelDir> dir, Child tunnel, Child daemon)
      : dir_(std::move(dir)), tunnel_(std::move(tunnel)), daemon_(std::move(daemon)) {}
  ~Link() override { close(); }

  const std::string& socketPath() const { return dir_->socketPath(); }
  // Why waiting for the remote daemon is pointless: the tunnel's ssh has ended, or the ssh that
  // starts the daemon ended because it could not log in or run it. (A daemon that ends because
  // an earlier one holds the port is no reason: that one answers.)
  MaybeError wayGone();
  // The remote terminal and the connection to it, once they are there.
  void setConnection(std::string remoteTermID, std::shared_ptr<net::WebSocketClient> connection);

  std::variant<std::string, session::Refusal> forward(std::string_view route, std::string body) override;
  void close() override;

 private:
  std::mutex mutex_;
  std::unique_ptr<TunnelDir> dir_;
  Child tunnel_;
  Child daemon_;
  std::optional<int> daemonStatus_;  // how the ssh that starts the daemon ended, once it has
  std::string remoteTermID_;
  std::shared_ptr<net::WebSocketClient> connection_;
  bool closed_ = false;
};

}  // namespace murvel::remote
