#include "http/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/outbound_queue.h"
#include "http/reply.h"

namespace murvel::http {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

void closeOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

std::string remoteAddressOf(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return {};
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

// A recipient's websocket. Everything but the handshake happens on the I/O thread: messages
// wait in the connection's own bounded queue (updates merge there while it is behind), one
// write at a time, and a write that takes too long gives the watcher up, so a page that stops
// reading never holds up the session. A peer that closes is closed and dropped at once.
class WebSocketConnection : public WebSocket, public std::enable_shared_from_this<WebSocketConnection> {
 public:
  explicit WebSocketConnection(websocket::stream<beast::tcp_stream> ws)
      : ws_(std::move(ws)), deadline_(ws_.get_executor()) {}

  // Answers the handshake, then starts reading and writing what was queued meanwhile.
  beast::error_code accept(const bhttp::request<bhttp::string_body>& msg) {
    beast::error_code ec;
    // One frame per message: a reader pays a step for every fragment, and a watcher that is behind
    // catches up sooner.
    ws_.auto_fragment(false);
    ws_.accept(msg, ec);
    net::post(ws_.get_executor(), [self = shared_from_this(), ec] {
      if (ec) return self->shut("handshake failed");
      self->ready_ = true;
      self->readNext();
      self->writeNext();
    });
    return ec;
  }

  bool post(OutgoingPtr message) override {
    if (!open_) return false;
    net::post(ws_.get_executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
      if (!self->open_) return;
      if (!self->queue_.push(std::move(message))) return self->shut("too far behind");
      self->writeNext();
    });
    return true;
  }

  void close() override {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      self->closing_ = true;
      self->writeNext();
    });
  }

  bool isOpen() const override { return open_; }

  void onClosed(std::function<void()> callback) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), callback = std::move(callback)]() mutable {
      if (!self->open_) return callback();
      self->onClosed_ = std::move(callback);
    });
  }

 private:
  // A write may take this long, plus a second per 4 MB of the message, before the watcher is
  // given up.
  static constexpr auto kWriteGrace = std::chrono::seconds(5);
  static constexpr size_t kBytesPerSecond = 4 << 20;
  // Waiting messages beyond this close the connection; merged updates keep it far below.
  static constexpr size_t kMaxQueued = 256u << 20;

  void writeNext() {
    if (!ready_ || writing_ || !open_) return;
    if (queue_.empty()) {
      if (closing_) closeNormally();
      return;
    }
    auto message = queue_.take();
    std::vector<net::const_buffer> buffers;
    buffers.reserve(message->parts.size());
    for (const auto& part : message->parts) buffers.emplace_back(part->data(), part->size());
    writing_ = true;
    deadline_.expires_after(kWriteGrace + std::chrono::seconds(message->size / kBytesPerSecond));
    deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && self->writing_) self->shut("not reading");
    });
    ws_.text(true);
    ws_.async_write(buffers, [self = shared_from_this(), message](beast::error_code ec, size_t) {
      self->writing_ = false;
      self->deadline_.cancel();
      if (ec) return self->shut("write failed: " + ec.message());
      self->writeNext();
    });
  }

  void closeNormally() {
    closing_ = false;
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {
      self->shut("");
    });
  }

  void readNext() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->buffer_.consume(self->buffer_.size());
      if (ec) return self->shut("");
      self->readNext();
    });
  }

  // Closes the socket and tells the session, once.
  void shut(const std::string& why) {
    if (!open_.exchange(false)) return;
    if (!why.empty()) log::printf("closing watcher: {}", why);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    deadline_.cancel();
    while (!queue_.empty()) queue_.take();
    if (onClosed_) std::exchange(onClosed_, nullptr)();
  }

  websocket::stream<beast::tcp_stream> ws_;
  net::steady_timer deadline_;
  beast::flat_buffer buffer_;
  OutboundQueue queue_{kMaxQueued};  // I/O thread only, like the flags below
  bool ready_ = false;
  bool writing_ = false;
  bool closing_ = false;
  std::function<void()> onClosed_;
  std::atomic<bool> open_{true};
};

// Reads what the peer still sends, for at most a second, so that closing does not reset the
// connection before the peer has read the answer.
void drainBriefly(tcp::socket& socket) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  char scrap[4096];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{socket.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return;
    if (::recv(socket.native_handle(), scrap, sizeof scrap, 0) <= 0) return;
  }
}

// A request that cannot be parsed (too long a header, a malformed line) gets its 4xx answer
// before the connection closes; a connection that ends or fails gets nothing.
void refuseUnreadable(tcp::socket& socket, const beast::error_code& readError) {
  if (readError.category() != bhttp::make_error_code(bhttp::error::bad_target).category() ||
      readError == bhttp::error::end_of_stream || readError == bhttp::error::partial_message) {
    return;
  }
  const bhttp::status status = readError == bhttp::error::header_limit ? bhttp::status::request_header_fields_too_large
                               : readError == bhttp::error::body_limit ? bhttp::status::payload_too_large
                                                                       : bhttp::status::bad_request;
  const auto reason = bhttp::obsolete_reason(status);
  bhttp::response<bhttp::string_body> res{status, 11};
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set(bhttp::field::connection, "close");
  res.body() = fmt::format("{} {}", static_cast<unsigned>(status), std::string_view(reason.data(), reason.size()));
  res.prepare_payload();
  beast::error_code ec;
  bhttp::write(socket, res, ec);
  if (!ec) socket.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) drainBriefly(socket);
}

Request toRequest(const bhttp::request<bhttp::string_body>& msg, const std::string& remote) {
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  size_t q = req.target.find('?');
  req.path = percentDecode(std::string_view(req.target).substr(0, q));
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& field : msg) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  req.body = msg.body();
  req.remoteAddress = remote;
  return req;
}

bhttp::response<bhttp::string_body> toMessage(Response&& res, const bhttp::request<bhttp::string_body>& req) {
  bhttp::response<bhttp::string_body> msg{static_cast<bhttp::status>(res.status), req.version()};
  bool hasType = false;
  for (auto& [name, value] : res.headers) {
    if (equalsIgnoreCase(name, "Content-Type")) hasType = true;
    msg.insert(name, value);
  }
  if (!hasType && !res.body.empty()) msg.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  msg.keep_alive(req.keep_alive());
  const size_t length = res.body.size();
  if (req.method() != bhttp::verb::head) msg.body() = std::move(res.body);
  const bool bodiless = res.status == 304 || res.status == 204 || res.status < 200;
  if (!bodiless && msg.find(bhttp::field::content_length) == msg.end()) msg.content_length(length);
  return msg;
}

}  // namespace

struct Server::Impl {
  const Router& router;
  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
  std::thread ioThread;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;

  explicit Impl(const Router& r) : router(r) {
    ioThread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    io.stop();
    if (ioThread.joinable()) ioThread.join();
  }

  MaybeError bind(const tcp::endpoint& endpoint, bool v6only) {
    auto acceptor = std::make_unique<tcp::acceptor>(io);
    beast::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) closeOnExec(acceptor->native_handle());
    if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec && v6only) acceptor->set_option(net::ip::v6_only(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      std::string reason = ec.message();
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      return Error(fmt::format("listen tcp :{}: {}", endpoint.port(), reason));
    }
    acceptors.push_back(std::move(acceptor));
    return std::nullopt;
  }

  void upgrade(tcp::socket socket, const bhttp::request<bhttp::string_body>& msg, Response& res) {
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = std::chrono::seconds(60);
    ws.set_option(timeouts);
    ws.read_message_max(1 << 20);
    auto conn = std::make_shared<WebSocketConnection>(std::move(ws));
    // Handed over before the peer holds the answer, so that it misses no message sent after.
    res.upgrade(conn);
    if (auto ec = conn->accept(msg)) {
      log::printf("400: error upgrading web socket connection: ");
      log::printf("... {}", ec.message());
    }
  }

  void serveConnection(tcp::socket socket) {
    closeOnExec(socket.native_handle());
    const std::string remote = remoteAddressOf(socket);
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      beast::error_code ec;
      bhttp::read(socket, buffer, parser, ec);
      if (ec) return refuseUnreadable(socket, ec);
      auto msg = parser.release();
      Response res = router.dispatch(toRequest(msg, remote));
      if (res.upgrade) {
        if (websocket::is_upgrade(msg)) return upgrade(std::move(socket), msg, res);
        res = jsonResponse();
        webErr(res, 400, "error upgrading web socket connection",
               "websocket: the client is not using the websocket protocol");
      }
      auto afterReply = std::move(res.afterReply);
      auto out = toMessage(std::move(res), msg);
      bhttp::write(socket, out, ec);
      if (afterReply) afterReply(ec ? MaybeError(Error(ec.message())) : std::nullopt);
      if (ec || !out.keep_alive()) break;
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  Error acceptLoop(tcp::acceptor& acceptor) {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec == net::error::connection_aborted || ec == net::error::interrupted) continue;
      if (ec) return Error("accept: " + ec.message());
      std::thread([this, s = std::move(socket)]() mutable {
        try {
          serveConnection(std::move(s));
        } catch (const std::exception& e) {
          log::printf("connection failed: {}", e.what());
        }
      }).detach();
    }
  }
};

Server::Server(const Router& router) : impl_(std::make_unique<Impl>(router)) {}
Server::~Server() = default;

MaybeError Server::listen(unsigned short port) {
  if (auto err = impl_->bind(tcp::endpoint(net::ip::address_v4::any(), port), false)) return err;
  return impl_->bind(tcp::endpoint(net::ip::address_v6::any(), port), true);
}

Error Server::serve() {
  std::promise<Error> failed;
  auto first = failed.get_future();
  std::once_flag once;
  for (auto& acceptor : impl_->acceptors) {
    std::thread([this, &acceptor, &failed, &once] {
      Error err = impl_->acceptLoop(*acceptor);
      std::call_once(once, [&] { failed.set_value(err); });
    }).detach();
  }
  return first.get();
}

}  // namespace murvel::http
