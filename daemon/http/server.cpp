#include "http/server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/outbound_queue.h"
#include "http/access.h"
#include "http/connection.h"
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
template <class NextLayer>
class WebSocketConnection : public WebSocket, public std::enable_shared_from_this<WebSocketConnection<NextLayer>> {
  using std::enable_shared_from_this<WebSocketConnection<NextLayer>>::shared_from_this;

 public:
  WebSocketConnection(websocket::stream<NextLayer> ws, std::shared_ptr<void> place, size_t maxQueued)
      : ws_(std::move(ws)), deadline_(ws_.get_executor()), queue_(maxQueued), place_(std::move(place)) {
    // One frame per message, written from the shared parts without a copy: a reader pays a step
    // for every fragment, and a watcher that is behind catches up sooner.
    ws_.auto_fragment(false);
    ws_.text(true);
  }

  // Answers the handshake, then starts reading and writing what was queued meanwhile.
  beast::error_code accept(const bhttp::request<bhttp::string_body>& msg) {
    beast::error_code ec;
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

  void onText(std::function<void(std::string)> callback) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), callback = std::move(callback)]() mutable {
      self->onText_ = std::move(callback);
    });
  }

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
      if (!ec && self->onText_ && self->ws_.got_text() && self->open_) {
        self->onText_(beast::buffers_to_string(self->buffer_.data()));
      }
      self->buffer_.consume(self->buffer_.size());
      if (ec) return self->shut(ec == websocket::error::closed ? "" : self->onText_ ? "read: " + ec.message() : "");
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
    onText_ = nullptr;
    if (onClosed_) std::exchange(onClosed_, nullptr)();
  }

  websocket::stream<NextLayer> ws_;
  net::steady_timer deadline_;
  beast::flat_buffer buffer_;
  OutboundQueue queue_;  // I/O thread only, like the flags below
  bool ready_ = false;
  bool writing_ = false;
  bool closing_ = false;
  std::function<void()> onClosed_;
  std::function<void(std::string)> onText_;
  std::atomic<bool> open_{true};
  std::shared_ptr<void> place_;  // in the connection bound while the watcher lives
};

// Counts open connections by sender; beyond a bound, new connections are closed at once. The
// machine itself has a bound of its own, so other machines cannot crowd out its user.
class ConnectionBudget {
 public:
  explicit ConnectionBudget(size_t limit) : limit_(limit) {}
  // A place held until the returned pointer and its copies are gone; null when full.
  std::shared_ptr<void> take(bool fromThisMachine) {
    auto& count = counts_[fromThisMachine ? 0 : 1];
    if (count.fetch_add(1) >= limit_) {
      count.fetch_sub(1);
      return nullptr;
    }
    return std::shared_ptr<void>(&count, [](void* place) { static_cast<std::atomic<size_t>*>(place)->fetch_sub(1); });
  }

 private:
  // The daemon's 256 for each stay well below an open-file limit of 1,024.
  const size_t limit_;
  std::array<std::atomic<size_t>, 2> counts_{};
};

}  // namespace

struct Server::Impl {
  // After an accept error (out of descriptors), accepting waits this long and goes on.
  static constexpr auto kAcceptPause = std::chrono::milliseconds(100);

  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> ioThreads;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  ServerOptions options;
  ConnectionBudget budget{options.maxConnections};
  std::unique_ptr<net::ssl::context> tls;
  ConnectionContext context;
  log::Throttle acceptFailures{std::chrono::seconds(10)};
  log::Throttle crowded{std::chrono::seconds(10)};

  Impl(const Router& router, PeerOwnerLookup peerOwner, ServerOptions serverOptions)
      : options(std::move(serverOptions)),
        context{router, std::move(peerOwner),
                [this](tcp::socket socket, const BeastRequest& msg, Response& res, std::shared_ptr<void> place) {
                  upgrade(beast::tcp_stream(onOwnStrand(std::move(socket))), msg, res, std::move(place));
                },
                [this](TlsStream stream, const BeastRequest& msg, Response& res, std::shared_ptr<void> place) {
                  upgrade(std::move(stream), msg, res, std::move(place));
                },
                options.maxBody} {
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) ioThreads.emplace_back([this] { run(); });
  }

  ~Impl() {
    io.stop();
    for (auto& thread : ioThreads) {
      if (thread.joinable()) thread.join();
    }
  }

  // The socket on a strand of its own, so that connections write in parallel on the I/O threads
  // while each one's handlers still run one at a time; without Nagle's delay, so a message's
  // last segment does not wait for the peer's delayed acknowledgement.
  tcp::socket onOwnStrand(tcp::socket socket) {
    tcp::socket stranded(net::make_strand(io));
    beast::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (!ec) stranded.assign(protocol, socket.release(ec), ec);
    if (ec) return socket;
    stranded.set_option(tcp::no_delay(true), ec);
    return stranded;
  }

  // Runs the I/O loop; a failure inside one handler is logged and the loop goes on.
  void run() {
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        log::printf("I/O loop: {}", e.what());
      }
    }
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

  // The TLS stream is on its connection's strand already.
  template <class NextLayer>
  void upgrade(NextLayer stream, const BeastRequest& msg, Response& res, std::shared_ptr<void> place) {
    websocket::stream<NextLayer> ws(std::move(stream));
    beast::get_lowest_layer(ws).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = std::chrono::seconds(60);
    ws.set_option(timeouts);
    ws.read_message_max(options.maxWebSocketMessage);
    auto conn = std::make_shared<WebSocketConnection<NextLayer>>(std::move(ws), std::move(place),
                                                                 options.maxQueuedPerWebSocket);
    // Handed over before the peer holds the answer, so that it misses no message sent after.
    res.upgrade(conn);
    if (auto ec = conn->accept(msg)) {
      log::printf("400: error upgrading web socket connection: ");
      log::printf("... {}", ec.message());
    }
  }

  void acceptNext(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](beast::error_code ec, tcp::socket socket) {
      if (ec && ec != net::error::connection_aborted && ec != net::error::interrupted) {
        return pauseAccepting(acceptor, ec);
      }
      if (!ec) admit(std::move(socket));
      acceptNext(acceptor);
    });
  }

  // Out of descriptors (or any other accept error): accepting goes on after a pause, during
  // which connections that end give descriptors back.
  void pauseAccepting(tcp::acceptor& acceptor, const beast::error_code& ec) {
    if (acceptFailures.due()) log::printf("accept: {}: pausing", ec.message());
    auto timer = std::make_shared<net::steady_timer>(io, kAcceptPause);
    timer->async_wait([this, &acceptor, timer](beast::error_code) { acceptNext(acceptor); });
  }

  void admit(tcp::socket socket) {
    closeOnExec(socket.native_handle());
    std::string remote = remoteAddressOf(socket);
    const bool fromThisMachine = isThisMachine(remote);
    auto place = budget.take(fromThisMachine);
    if (!place) {
      if (crowded.due()) log::printf("too many connections from {}: closing new ones", fromThisMachine ? "this machine" : "other machines");
      return;  // the socket closes here
    }
    // On a strand: the connection's reads, timers and the replies its handler thread posts
    // never run at once on two I/O threads.
    if (tls) return serveTLSConnection(onOwnStrand(std::move(socket)), *tls, std::move(remote), std::move(place), context);
    serveConnection(onOwnStrand(std::move(socket)), std::move(remote), std::move(place), context);
  }

  MaybeError loadTls() {
    if (options.tlsCertFile.empty() || tls) return std::nullopt;
    auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    context->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                         net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
    beast::error_code ec;
    context->use_certificate_chain_file(options.tlsCertFile, ec);
    if (ec) return Error(fmt::format("TLS certificate {}: {}", options.tlsCertFile, ec.message()));
    context->use_private_key_file(options.tlsKeyFile, net::ssl::context::pem, ec);
    if (ec) return Error(fmt::format("TLS key {}: {}", options.tlsKeyFile, ec.message()));
    tls = std::move(context);
    return std::nullopt;
  }
};

Server::Server(const Router& router, PeerOwnerLookup peerOwner, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(peerOwner), std::move(options))) {}
Server::~Server() = default;

MaybeError Server::listen(unsigned short port) {
  if (auto err = impl_->bind(tcp::endpoint(net::ip::address_v4::any(), port), false)) return err;
  return impl_->bind(tcp::endpoint(net::ip::address_v6::any(), port), true);
}

MaybeError Server::listen(const std::string& address, unsigned short port) {
  if (auto err = impl_->loadTls()) return err;
  beast::error_code ec;
  auto ip = net::ip::make_address(address, ec);
  if (ec) return Error(fmt::format("listen address {}: {}", address, ec.message()));
  return impl_->bind(tcp::endpoint(ip, port), ip.is_v6());
}

Error Server::serve() {
  for (auto& acceptor : impl_->acceptors) {
    net::post(impl_->io, [this, &acceptor = *acceptor] { impl_->acceptNext(acceptor); });
  }
  for (auto& thread : impl_->ioThreads) thread.join();
  return Error("serving stopped");
}

}  // namespace murvel::http
