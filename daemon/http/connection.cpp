#include "http/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "http/access.h"
#include "http/reply.h"
#include "http/workers.h"

namespace murvel::http {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using BeastResponse = bhttp::response<bhttp::string_body>;

namespace {

// A request's header must arrive within kHeaderTime of its first byte (of the accept for the
// first request), its body within kBodyTime, and the next request on a kept-alive connection
// must begin within kIdleTime.
constexpr auto kHeaderTime = std::chrono::seconds(10);
constexpr auto kBodyTime = std::chrono::seconds(10);
constexpr auto kIdleTime = std::chrono::seconds(60);
// Bodies from other machines are ids; this machine's hold command lines, which with their
// parsed words and escapes fit the largest argument list a program can be given.
constexpr size_t kMaxBodyFromElsewhere = 1 << 20;
constexpr size_t kMaxBodyFromThisMachine = 8 << 20;
// A reply may take this long to write, plus a second per MiB.
constexpr auto kWriteGrace = std::chrono::seconds(10);
// A reply up to this size is copied whole and sent from the handler's thread.
constexpr size_t kDirectReply = 64 << 10;
// After a refusal, what the peer still sends is read and dropped for this long, so that
// closing does not reset the connection before the peer has read the answer.
constexpr auto kDrainTime = std::chrono::seconds(1);

log::Throttle threadFailures(std::chrono::seconds(10));

// Handlers of every connection run here.
Workers& handlerThreads() {
  static Workers workers;
  return workers;
}

Request toRequest(const BeastRequest& msg, const std::string& remote) {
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

BeastResponse toMessage(Response&& res, const BeastRequest& req) {
  BeastResponse msg{static_cast<bhttp::status>(res.status), req.version()};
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

// The plain-text answer to a request that could not be read whole ("413 Payload Too
// Large"); none for a connection that ended, failed or ran out of time.
std::optional<BeastResponse> unreadableAnswer(const beast::error_code& readError) {
  if (readError.category() != bhttp::make_error_code(bhttp::error::bad_target).category() ||
      readError == bhttp::error::end_of_stream || readError == bhttp::error::partial_message) {
    return std::nullopt;
  }
  const bhttp::status status = readError == bhttp::error::header_limit ? bhttp::status::request_header_fields_too_large
                               : readError == bhttp::error::body_limit ? bhttp::status::payload_too_large
                                                                       : bhttp::status::bad_request;
  const auto reason = bhttp::obsolete_reason(status);
  BeastResponse res{status, 11};
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.body() = fmt::format("{} {}", static_cast<unsigned>(status), std::string_view(reason.data(), reason.size()));
  res.prepare_payload();
  return res;
}

std::chrono::steady_clock::duration writeTime(size_t bytes) { return kWriteGrace + std::chrono::seconds(bytes >> 20); }

// Over plain TCP (beast::tcp_stream) or over TLS (TlsStream), which first shakes hands.
template <class Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
  static constexpr bool kTLS = std::is_same_v<Stream, TlsStream>;

 public:
  template <class... StreamArgs>
  HttpConnection(std::string remote, std::shared_ptr<void> place, const ConnectionContext& context,
                 StreamArgs&&... streamArgs)
      : stream_(std::forward<StreamArgs>(streamArgs)...), remote_(std::move(remote)), place_(std::move(place)),
        context_(context) {
    fromThisMachine_ = isThisMachine(remote_);
    loopback_ = fromThisMachine_ || remote_.rfind("[::1]:", 0) == 0;
  }

  void start() {
    if constexpr (kTLS) {
      lowest().expires_after(kHeaderTime);
      stream_.async_handshake(net::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->lowest().close();
        self->readHeader();
      });
    } else {
      readHeader();
    }
  }

 private:
  using std::enable_shared_from_this<HttpConnection<Stream>>::shared_from_this;

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  // Waits for the first byte of the next request on a kept-alive connection.
  void awaitNext() {
    if (buffer_.size() > 0) return readHeader();
    lowest().expires_after(kIdleTime);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->buffer_.commit(n);
      if (ec) return self->lowest().close();
      self->readHeader();
    });
  }

  void readHeader() {
    parser_.emplace();
    parser_->body_limit(context_.maxBody ? context_.maxBody
                                          : fromThisMachine_ ? kMaxBodyFromThisMachine : kMaxBodyFromElsewhere);
    beast::error_code ec;
    if (parseBuffered(true, ec)) return admit();
    if (ec) return refuseUnreadable(ec);
    lowest().expires_after(kHeaderTime);
    bhttp::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->refuseUnreadable(ec);
      self->admit();
    });
  }

  // Judges the request from its header, then reads the body of an admitted one.
  void admit() {
    Request head = toRequest(parser_->get(), remote_);
    head.fromOtherUser = fromOtherUser(head);
    if (auto refusal = context_.router.admit(head)) return answerAndClose(toMessage(std::move(*refusal), parser_->get()));
    beast::error_code ec;
    if (parseBuffered(false, ec)) return startHandler();
    if (ec) return refuseUnreadable(ec);
    lowest().expires_after(kBodyTime);
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->refuseUnreadable(ec);
      self->startHandler();
    });
  }

  // Parses what has arrived already, up to the end of the header or of the whole request; true
  // once that end is reached. A request that arrived whole (the usual case) is then read without
  // another turn of the I/O loop.
  bool parseBuffered(bool headerOnly, beast::error_code& ec) {
    auto reached = [&] { return headerOnly ? parser_->is_header_done() : parser_->is_done(); };
    while (!reached() && buffer_.size() > 0) {
      buffer_.consume(parser_->put(buffer_.data(), ec));
      if (ec == bhttp::error::need_more) {
        ec = {};
        return false;
      }
      if (ec) return false;
    }
    return reached();
  }

  // Whether a `/1/` request comes from another user of this machine; asked once per connection.
  bool fromOtherUser(const Request& head) {
    if (!loopback_ || head.path.rfind("/1/", 0) != 0) return false;
    if (!otherUser_) {
      auto owner = context_.peerOwner(lowest().socket().native_handle());
      if (!owner) log::printf("cannot tell who connected from {}: {}", remote_, owner.error().text());
      otherUser_ = !owner || *owner != ::geteuid();
    }
    return *otherUser_;
  }

  // A thread per request, as handlers may block; when none can be started, the connection is
  // refused and the daemon goes on.
  void startHandler() {
    lowest().expires_never();
    try {
      handlerThreads().run([self = shared_from_this()]() mutable {
        std::function<void()> afterReply;
        try {
          afterReply = self->handle();
        } catch (const std::exception& e) {
          log::printf("request failed: {}", e.what());
          net::post(self->stream_.get_executor(), [self] { self->lowest().close(); });
          return;
        }
        // What runs after the reply (a whole command, for /1/run) holds neither the connection
        // nor its place in the connection budget.
        self.reset();
        try {
          if (afterReply) afterReply();
        } catch (const std::exception& e) {
          log::printf("request failed: {}", e.what());
        }
      });
    } catch (const std::system_error& e) {
      if (threadFailures.due()) log::printf("refusing a request: cannot start a thread: {}", e.what());
      Response busy = jsonResponse();
      busy.status = 503;
      busy.body = errorBody("server busy");
      answerAndClose(toMessage(std::move(busy), parser_->get()));
    }
  }

  // On the handler's thread: the reply is written on the I/O thread, then the connection goes
  // on with its next request; gives what runs after the reply, on this thread.
  std::function<void()> handle() {
    BeastRequest msg = parser_->release();
    Request req = toRequest(msg, remote_);
    req.fromOtherUser = otherUser_.value_or(false);
    Response res = context_.router.dispatch(req);
    if (res.upgrade) {
      if (beast::websocket::is_upgrade(msg)) {
        if constexpr (kTLS) {
          context_.upgradeTLS(std::move(stream_), msg, res, std::move(place_));
        } else {
          context_.upgrade(stream_.release_socket(), msg, res, std::move(place_));
        }
        return {};
      }
      res = jsonResponse();
      webErr(res, 400, "error upgrading web socket connection",
             "websocket: the client is not using the websocket protocol");
    }
    auto afterReply = std::move(res.afterReply);
    BeastResponse out = toMessage(std::move(res), msg);
    const beast::error_code ec = write(out);
    net::post(stream_.get_executor(), [self = shared_from_this(), keepAlive = !ec && out.keep_alive()] {
      if (!keepAlive) return self->closeGently();
      self->awaitNext();
    });
    if (!afterReply) return {};
    return [afterReply = std::move(afterReply), error = ec ? MaybeError(Error(ec.message())) : std::nullopt] {
      afterReply(error);
    };
  }

  // On the handler's thread. Nothing else uses the connection while its handler runs, so a
  // small reply that the socket takes at once (the usual case) is sent from here, without
  // waking the I/O thread; the rest goes out on the I/O thread under the write time limit.
  beast::error_code write(BeastResponse& out) {
    if (!kTLS && out.body().size() <= kDirectReply) {
      std::string wire = serialize(out);
      const ssize_t sent = ::send(lowest().socket().native_handle(), wire.data(), wire.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent == static_cast<ssize_t>(wire.size())) return {};
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return beast::error_code(errno, boost::system::system_category());
      }
      wire.erase(0, sent < 0 ? 0 : static_cast<size_t>(sent));
      return writeOnIoThread(wire);
    }
    return writeOnIoThread(out);
  }

  static std::string serialize(BeastResponse& out) {
    std::string wire;
    bhttp::serializer<false, bhttp::string_body> serializer(out);
    beast::error_code ec;
    while (!ec && !serializer.is_done()) {
      serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
        for (const auto& buffer : beast::buffers_range_ref(buffers)) {
          wire.append(static_cast<const char*>(buffer.data()), buffer.size());
        }
        serializer.consume(beast::buffer_bytes(buffers));
      });
    }
    return wire;
  }

  beast::error_code writeOnIoThread(BeastResponse& out) {
    return onIoThread(out.body().size(), [this, &out](auto finished) { bhttp::async_write(stream_, out, std::move(finished)); });
  }

  beast::error_code writeOnIoThread(const std::string& bytes) {
    return onIoThread(bytes.size(), [this, &bytes](auto finished) { net::async_write(stream_, net::buffer(bytes), std::move(finished)); });
  }

  // Starts a write on the I/O thread under the write time limit and waits for its end.
  template <class StartWrite>
  beast::error_code onIoThread(size_t bytes, StartWrite start) {
    std::promise<beast::error_code> done;
    auto written = done.get_future();
    net::post(stream_.get_executor(), [this, bytes, &start, &done] {
      lowest().expires_after(writeTime(bytes));
      start([&done](beast::error_code ec, size_t) { done.set_value(ec); });
    });
    return written.get();
  }

  void refuseUnreadable(const beast::error_code& readError) {
    if (auto answer = unreadableAnswer(readError)) return answerAndClose(std::move(*answer));
    lowest().close();
  }

  // Writes a final answer, then closes without reading what else the peer sent.
  void answerAndClose(BeastResponse answer) {
    auto out = std::make_shared<BeastResponse>(std::move(answer));
    out->keep_alive(false);
    lowest().expires_after(writeTime(out->body().size()));
    bhttp::async_write(stream_, *out, [self = shared_from_this(), out](beast::error_code ec, size_t) {
      if (ec) return self->lowest().close();
      self->closeGently();
    });
  }

  void closeGently() {
    if constexpr (kTLS) {
      // No half-close under TLS: what the peer still sends is read through the TLS layer.
      lowest().expires_after(kDrainTime);
      return drain();
    }
    beast::error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return lowest().close();
    lowest().expires_after(kDrainTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(scrap_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->lowest().close();
      self->drain();
    });
  }

  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::array<char, 4096> scrap_;
  const std::string remote_;
  std::shared_ptr<void> place_;
  const ConnectionContext& context_;
  bool fromThisMachine_ = false;  // as the access checks count it
  bool loopback_ = false;
  std::optional<bool> otherUser_;
};

}  // namespace

void serveConnection(tcp::socket socket, std::string remote, std::shared_ptr<void> place,
                     const ConnectionContext& context) {
  std::make_shared<HttpConnection<beast::tcp_stream>>(std::move(remote), std::move(place), context, std::move(socket))
      ->start();
}

void serveTLSConnection(tcp::socket socket, net::ssl::context& tls, std::string remote, std::shared_ptr<void> place,
                        const ConnectionContext& context) {
  std::make_shared<HttpConnection<TlsStream>>(std::move(remote), std::move(place), context, std::move(socket), tls)
      ->start();
}

}  // namespace murvel::http
