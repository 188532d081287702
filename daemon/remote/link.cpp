/*
 * Builds the local end of a remote session and takes it down again. TunnelDir gives the private
 * directory whose socket the ssh tunnel serves, and throughTunnel aims requests at that socket.
 * Link holds the tunnel and daemon children and the websocket to the remote terminal under one
 * mutex. With them it tells when waiting is pointless, forwards commands with their termID
 * rewritten to the remote one, and stops its own ends once.
 */
#include "remote/link.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "platform/errno_text.h"
#include "platform/process.h"

namespace murvel::remote {

Result<std::unique_ptr<TunnelDir>> TunnelDir::make() {
  // mkdtemp makes it with mode 0700 under a name nobody can guess or take first.
  std::string pattern = "/tmp/murvel-tunnel-XXXXXX";
  if (!::mkdtemp(pattern.data())) return Error(fmt::format("mkdtemp: {}", platform::errnoText(errno)));
  // The constructor is private, so the pointer is built with new here rather than through
  // std::make_unique.
  return std::unique_ptr<TunnelDir>(new TunnelDir(pattern));
}

// The socket file goes first because rmdir only removes an empty directory.
TunnelDir::~TunnelDir() {
  ::unlink(socket_.c_str());
  ::rmdir(dir_.c_str());
}

net::HttpRequest throughTunnel(const std::string& socketPath, const std::string& route) {
  net::HttpRequest request;
  // The origin only sets the URL and Host header; the bytes travel over unixSocket to the tunnel.
  request.url = std::string(kRemoteOrigin) + route;
  request.unixSocket = socketPath;
  request.headers = {{"Content-Type", "application/json"}};
  request.limits.total = std::chrono::seconds(30);
  return request;
}

MaybeError Link::wayGone() {
  std::lock_guard lock(mutex_);
  // A dead tunnel is reported before anything about the daemon, since no request can get through
  // it.
  if (auto status = tunnel_.ended()) {
    return Error(fmt::format("the ssh tunnel ended with exit code {}", platform::exitCodeOf(*status)));
  }
  if (auto status = daemon_.ended()) {
    // Kept in a member, so the code below tests the status stored last rather than only a fresh
    // one.
    daemonStatus_ = platform::exitCodeOf(*status);
  }
  // 255: ssh failed; 126 and 127: the remote shell could not run the build.
  if (daemonStatus_ == 255 || daemonStatus_ == 126 || daemonStatus_ == 127) {
    return Error(fmt::format("the remote daemon could not be started (ssh exit code {})", *daemonStatus_));
  }
  return std::nullopt;
}

Result<std::string> retarget(std::string_view body, const std::string& termID) {
  auto object = json::parseObject(body);
  if (!object) return object.error();
  (*object)["termID"] = termID;
  // Compact output (indent -1); with error_handler_t::replace, invalid UTF-8 in a string is
  // replaced instead of making dump throw.
  return object->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Link::setConnection(std::string remoteTermID, std::shared_ptr<net::WebSocketClient> connection) {
  std::lock_guard lock(mutex_);
  remoteTermID_ = std::move(remoteTermID);
  // After close, a connection that arrives late is closed at once and never stored, so nothing
  // stays open.
  if (closed_ && connection) return connection->close();
  connection_ = std::move(connection);
}

std::variant<std::string, session::Refusal> Link::forward(std::string_view route, std::string body) {
  std::string termID;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock, so the network round trip below runs without holding the mutex.
    termID = remoteTermID_;
  }
  auto changed = retarget(body, termID);
  if (!changed) return session::Refusal{400, "error parsing request body", changed.error().text()};
  auto request = throughTunnel(socketPath(), std::string(route));
  request.body = std::move(*changed);
  auto outcome = net::fetch(request);
  if (!outcome.ok()) {
    // A failure while reading the answer gets its own text; any other stage counts as failing to
    // forward.
    if (outcome.failure->stage == net::Stage::reading) {
      return session::Refusal{500, "unable to read returned value", outcome.failure->reason.text()};
    }
    return session::Refusal{500, "unable to forward command: http client error:", outcome.failure->reason.text()};
  }
  log::printf("forwarding {} response: {} bytes, status {}", route, outcome.response.body.size(),
              outcome.response.status);
  // The body is returned whatever its HTTP status, so a remote error body reaches the caller
  // unchanged.
  return std::move(outcome.response.body);
}

void Link::close() {
  std::lock_guard lock(mutex_);
  // Close runs from the destructor as well, and this flag makes the second call do nothing.
  if (closed_) return;
  closed_ = true;
  if (connection_) connection_->close();
  connection_.reset();
  // The remote daemon keeps running there; only our ends of the way stop.
  daemon_.stop();
  tunnel_.stop();
}

}  // namespace murvel::remote
