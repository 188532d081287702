/*
 * Opens outbound websockets over plain TCP, TLS over TCP or a Unix socket. connectWebSocket checks
 * the URL and builds a Connection of the matching type. handshake then dials, runs TLS and
 * performs the upgrade on the caller's thread against one deadline. After that, start moves all
 * work to a detached thread that runs the connection's own io_context, and post and close only
 * queue work onto it. Writes go out one at a time from an OutboundQueue, reads loop until an
 * error, and shut ends everything once.
 */
#include "net/websocket.h"

#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/outbound_queue.h"
#include "net/dial.h"

namespace murvel::net {
namespace {

using namespace detail;
namespace websocket = boost::beast::websocket;

// A write may take this long, plus a second per 4 MB of the message, before the peer is given up.
constexpr auto kWriteGrace = std::chrono::seconds(10);
// 4 << 20 is 4 MiB, so a 10 MiB message gets 10 + 10 / 4 = 12 seconds, with integer division,
// before its write times out.
constexpr size_t kBytesPerSecond = 4 << 20;
// Waiting bytes beyond this give the peer up.
constexpr size_t kMaxQueued = 64u << 20;

// One connection over `Next` (a socket, or TLS over one). After the handshake everything happens
// on the connection's own thread, which runs until the connection has ended.
template <class Next>
class Connection : public WebSocketClient, public std::enable_shared_from_this<Connection<Next>> {
 public:
  // io_ is declared first, so it exists before ws_ and deadline_ are built on it, whatever order
  // the initializer list shows; for TLS the args carry the context that context_ keeps alive.
  template <class... NextArgs>
  Connection(std::shared_ptr<ssl::context> context, WebSocketHandlers handlers, NextArgs&&... args)
      : context_(std::move(context)),
        handlers_(std::move(handlers)),
        ws_(io_, std::forward<NextArgs>(args)...),
        deadline_(io_) {}

  websocket::stream<Next>& stream() { return ws_; }
  asio::io_context& io() { return io_; }

  // Starts reading and writing on the connection's thread.
  void start() {
    // The copies of self held by the posted task and the thread keep the connection alive while
    // its io_context runs, even after the caller drops its pointer.
    auto self = this->shared_from_this();
    // Posted before the thread starts, so the first read and write run on that thread.
    asio::post(io_, [self] {
      self->readNext();
      self->writeNext();
    });
    std::thread([self] {
      try {
        // A stopped io_context returns from run at once, so restart is needed if io_ was run
        // before.
        self->io_.restart();
        // run returns once no handler is pending, which happens after shut has closed the socket
        // and cancelled the timer.
        self->io_.run();
      } catch (const std::exception& e) {
        log::printf("websocket client failed: {}", e.what());
      }
    }).detach();
  }

  // Returns false only when the connection has already ended. The check is repeated on the
  // connection's thread because shut may run between the two checks. An overflowing queue ends the
  // connection rather than dropping the message.
  bool post(OutgoingPtr message) override {
    if (!open_) return false;
    asio::post(io_, [self = this->shared_from_this(), message = std::move(message)]() mutable {
      if (!self->open_) return;
      if (!self->queue_.push(std::move(message))) return self->shut({false, 0, "too far behind"});
      self->writeNext();
    });
    return true;
  }

  // Does not end the connection at once: writeNext sends what is still queued and calls
  // closeNormally only when the queue is empty.
  void close() override {
    asio::post(io_, [self = this->shared_from_this()] {
      self->closing_ = true;
      self->writeNext();
    });
  }

  bool isOpen() const override { return open_; }

  // Not posted: once the connection has ended its thread is gone.
  void onClosed(std::function<void()> callback) override {
    std::unique_lock lock(closedMutex_);
    // The mutex orders this against shut: the callback is either stored for shut to call, or
    // called here because shut has already run, so it is not lost. A second call before the end
    // replaces the first callback.
    if (!ended_) {
      onClosed_ = std::move(callback);
      return;
    }
    // Unlocked before the call, so the callback can use the connection without deadlocking on
    // closedMutex_.
    lock.unlock();
    callback();
  }

 private:
  void writeNext() {
    // Only one write is in flight at a time. writing_ blocks re-entry until the completion handler
    // clears it and takes the next message, so messages leave in queue order.
    if (writing_ || !open_) return;
    if (queue_.empty()) {
      if (closing_) closeNormally();
      return;
    }
    auto message = queue_.take();
    // All parts are gathered into one frame. The write handler holds message, so the data the
    // buffers point into stays held until the write completes.
    std::vector<asio::const_buffer> buffers;
    for (const auto& part : message->parts) buffers.emplace_back(part->data(), part->size());
    writing_ = true;
    // The timer is armed for each message. Completion cancels it, which gives its handler an error
    // code, so it ends the connection only if the same write is still pending.
    deadline_.expires_after(kWriteGrace + std::chrono::seconds(message->size / kBytesPerSecond));
    deadline_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec && self->writing_) self->shut({false, 0, "write timed out"});
    });
    // Every outgoing message is sent as a text frame.
    ws_.text(true);
    ws_.async_write(buffers, [self = this->shared_from_this(), message](beast::error_code ec, size_t) {
      self->writing_ = false;
      self->deadline_.cancel();
      if (ec) return self->shut({false, 0, "write failed: " + ec.message()});
      self->writeNext();
    });
  }

  void closeNormally() {
    // Cleared first so that a later writeNext cannot start a second close. Whatever the close
    // handshake returns, shut then reports "closed".
    closing_ = false;
    ws_.async_close(websocket::close_code::normal, [self = this->shared_from_this()](beast::error_code) {
      self->shut({false, 0, "closed"});
    });
  }

  void readNext() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      // A close frame from the peer: its code and reason become the end passed to onEnd, with
      // closedByPeer set.
      if (ec == websocket::error::closed) {
        const auto& why = self->ws_.reason();
        return self->shut({true, static_cast<int>(why.code), std::string(why.reason.data(), why.reason.size())});
      }
      if (ec) return self->shut({false, 0, ec.message()});
      const bool binary = self->ws_.got_binary();
      const auto data = self->buffer_.cdata();
      if (self->handlers_.onMessage) {
        self->handlers_.onMessage(std::string_view(static_cast<const char*>(data.data()), data.size()), binary);
      }
      // Emptied after each message, so the next read starts from nothing; read_message_max bounds
      // how large it grows.
      self->buffer_.consume(self->buffer_.size());
      self->readNext();
    });
  }

  // Ends the connection and tells the owner, once.
  void shut(const WebSocketEnd& end) {
    // exchange lets only the first caller through, even when a read error, a write error and the
    // timer all call shut.
    if (!open_.exchange(false)) return;
    beast::error_code ignored;
    // Closing the socket makes the pending read and write complete with errors; their handlers
    // call shut again and return at once. The messages still queued are dropped unsent.
    beast::get_lowest_layer(ws_).close(ignored);
    deadline_.cancel();
    while (!queue_.empty()) queue_.take();
    std::function<void()> closed;
    {
      std::lock_guard lock(closedMutex_);
      ended_ = true;
      closed = std::exchange(onClosed_, nullptr);
    }
    // onEnd runs before the onClosed callback, and both run outside the mutex.
    if (handlers_.onEnd) handlers_.onEnd(end);
    if (closed) closed();
  }

  asio::io_context io_;
  std::shared_ptr<ssl::context> context_;  // outlives the stream that uses it
  WebSocketHandlers handlers_;
  websocket::stream<Next> ws_;
  asio::steady_timer deadline_;
  beast::flat_buffer buffer_;
  OutboundQueue queue_{kMaxQueued};  // the connection's thread only, like the flags below
  bool writing_ = false;
  bool closing_ = false;
  std::mutex closedMutex_;
  std::function<void()> onClosed_;  // guarded by closedMutex_, like ended_
  bool ended_ = false;
  // Atomic because post and isOpen read it from other threads while shut clears it on the
  // connection's thread.
  std::atomic<bool> open_{true};
};

// Runs on the caller's thread, and every step counts against the one deadline; cancel closes the
// socket and is handed to runStep with each step.
template <class Next>
Result<std::shared_ptr<WebSocketClient>> handshake(std::shared_ptr<Connection<Next>> conn, const Url& url,
                                                   const WebSocketRequest& request, Clock::time_point deadline) {
  auto& ws = conn->stream();
  auto& io = conn->io();
  auto& socket = beast::get_lowest_layer(ws);
  auto cancel = [&socket] {
    beast::error_code ignored;
    socket.close(ignored);
  };
  // if constexpr picks the dial at compile time: a Unix socket dials request.unixSocket, the
  // others dial the URL's host and port.
  if constexpr (std::is_same_v<Next, local::socket>) {
    if (auto ec = dial(io, socket, request.unixSocket, deadline)) {
      return unixError("connecting to", request.unixSocket, ec);
    }
  } else if (auto ec = dial(io, socket, url, deadline)) {
    return stepError("connecting to", url, ec);
  }
  // Only the TLS stream type reaches this block: expectHost is given the handle and url.host
  // before the TLS handshake runs.
  if constexpr (!std::is_same_v<Next, tcp::socket> && !std::is_same_v<Next, local::socket>) {
    if (auto err = expectHost(ws.next_layer().native_handle(), url.host)) return *err;
    auto ec = runStep(
        io, deadline, [&](Done done) { ws.next_layer().async_handshake(ssl::stream_base::client, done); }, cancel);
    if (ec) return stepError("TLS handshake with", url, ec);
  }
  // The decorator runs when the upgrade request is built; set replaces an existing field, so a
  // User-Agent in request.headers wins over "murveld".
  ws.set_option(websocket::stream_base::decorator([&request](websocket::request_type& req) {
    req.set(boost::beast::http::field::user_agent, "murveld");
    for (const auto& [name, value] : request.headers) req.set(name, value);
  }));
  websocket::response_type answer;
  auto ec = runStep(
      io, deadline,
      [&](Done done) { ws.async_handshake(answer, url.hostHeader(), url.target, done); }, cancel);
  // A refused upgrade reports the HTTP status from answer, for example "refused with status 403".
  if (ec == websocket::error::upgrade_declined) {
    return Error(fmt::format("websocket handshake with {}:{}: refused with status {}", url.host, url.port,
                             answer.result_int()));
  }
  if (ec) return stepError("websocket handshake with", url, ec);
  // Pings keep the connection known to be alive; a peer silent for the idle limit is given up.
  websocket::stream_base::timeout timeouts{};
  // From here on, idle_timeout with keep_alive_pings makes Beast ping a silent peer and end the
  // connection if it stays silent.
  timeouts.handshake_timeout = std::chrono::seconds(10);
  timeouts.idle_timeout = request.idleLimit;
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  // A longer message ends the read with an error, and shut reports it.
  ws.read_message_max(request.limits.maxBody);
  // start runs only after every option has been set.
  conn->start();
  return std::shared_ptr<WebSocketClient>(std::move(conn));
}

}  // namespace

// The URL picks the transport. A Unix socket path comes first and refuses wss, ws uses plain TCP,
// and wss builds a TLS context whose shared pointer the connection keeps.
Result<std::shared_ptr<WebSocketClient>> connectWebSocket(const WebSocketRequest& request, WebSocketHandlers handlers) {
  auto url = parseUrl(request.url);
  if (!url) return url.error();
  if (!url->websocket()) return Error("not a websocket URL: " + url->scheme);
  // One deadline covers dialing, TLS and the upgrade together.
  const auto deadline = Clock::now() + request.limits.connect;
  if (!request.unixSocket.empty()) {
    if (url->secure()) return Error("no TLS over a Unix socket");
    auto conn = std::make_shared<Connection<local::socket>>(nullptr, std::move(handlers));
    return handshake(std::move(conn), *url, request, deadline);
  }
  if (!url->secure()) {
    auto conn = std::make_shared<Connection<tcp::socket>>(nullptr, std::move(handlers));
    return handshake(std::move(conn), *url, request, deadline);
  }
  auto context = clientContext();
  if (!context) return context.error();
  auto conn = std::make_shared<Connection<ssl::stream<tcp::socket>>>(*context, std::move(handlers), **context);
  return handshake(std::move(conn), *url, request, deadline);
}

}  // namespace murvel::net
