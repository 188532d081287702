/*
 * Talks to the daemon on port 6624 with Boost.Beast in three ways: request opens a fresh
 * connection per call, KeepAliveClient reuses one socket across posts, and Watcher holds a
 * websocket whose reader thread appends each message to shared lists under a mutex and signals a
 * condition variable that waitFor blocks on. Failures become status 0 or error_ rather than
 * exceptions.
 */
#include "e2e/http_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>

namespace murvel::e2e {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

// The "type" and "execID" members, which the daemon writes first.
nlohmann::json headerMembers(std::string_view whole) {
  // The members lead and end a message; a long one is not searched through.
  std::string_view text = whole.substr(0, 512);
  // Only keys found in the first 256 bytes count, and a value runs to the next quote: a message
  // starting {"type":"cmdOutput","execID":"e1" gives {"type":"cmdOutput","execID":"e1"}; an absent
  // key is left out.
  nlohmann::json out = nlohmann::json::object();
  for (const char* name : {"type", "execID"}) {
    std::string key = std::string("\"") + name + "\":\"";
    size_t at = text.find(key);
    if (at == std::string::npos || at > 256) continue;
    size_t start = at + key.size();
    out[name] = std::string(text.substr(start, text.find('"', start) - start));
  }
  // cmdFinish names the next execution in its last member, after the whole output.
  const std::string_view tail = whole.substr(whole.size() - std::min<size_t>(whole.size(), 256));
  // Searched in the last 256 bytes, or in the whole message if it is shorter; rfind takes the last
  // occurrence.
  const std::string next = "\"nextExecID\":\"";
  size_t at = tail.rfind(next);
  if (at != std::string::npos) {
    size_t start = at + next.size();
    out["nextExecID"] = std::string(tail.substr(start, tail.find('"', start) - start));
  }
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

// Without exceptions, a body that is not JSON parses to a discarded value instead of throwing.
nlohmann::json HttpResult::json() const { return nlohmann::json::parse(body, nullptr, false); }

HttpResult request(const std::string& method, const std::string& target, const std::string& body,
                   const std::map<std::string, std::string>& headers, const std::string& host,
                   const std::string& sourceAddress) {
  HttpResult result;
  try {
    net::io_context io;
    tcp::socket socket(io);
    if (!sourceAddress.empty()) {
      socket.open(tcp::v4());
      // Binding before connect sets the sender address; port 0 lets the system choose the port.
      socket.bind(tcp::endpoint(net::ip::make_address(sourceAddress), 0));
    }
    socket.connect(tcp::endpoint(net::ip::make_address(host), 6624));
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
    req.set(bhttp::field::host, host + ":6624");
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    req.prepare_payload();
    bhttp::write(socket, req);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // The body limit is raised to 4 GiB so that large responses are not rejected under the
    // parser's default limit.
    parser.body_limit(1ull << 32);
    // A HEAD response announces a length but carries no body, so the parser must not wait for one.
    if (method == "HEAD") parser.skip(true);
    bhttp::read(socket, buffer, parser);
    auto res = parser.release();
    result.status = res.result_int();
    // Names are lower-cased so lookups do not depend on the daemon's casing.
    for (const auto& f : res) result.headers[lower(std::string(f.name_string()))] = std::string(f.value());
    result.body = res.body();
  } catch (const std::exception&) {
    // Any failure, from a refused connection to a malformed response, leaves status 0.
    result.status = 0;
  }
  return result;
}

struct KeepAliveClient::Impl {
  net::io_context io;
  tcp::socket socket{io};
  beast::flat_buffer buffer;
};

KeepAliveClient::KeepAliveClient() : impl_(std::make_unique<Impl>()) {}
KeepAliveClient::~KeepAliveClient() = default;

HttpResult KeepAliveClient::post(const std::string& target, const std::string& body) {
  HttpResult result;
  try {
    // Connects lazily, on the first post and after a failure has closed the socket.
    if (!impl_->socket.is_open()) impl_->socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), 6624));
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, target, 11};
    req.set(bhttp::field::host, "127.0.0.1:6624");
    req.keep_alive(true);
    req.body() = body;
    req.prepare_payload();
    bhttp::write(impl_->socket, req);
    bhttp::response<bhttp::string_body> res;
    // The buffer is kept across posts, since bytes read past one response belong to the next.
    bhttp::read(impl_->socket, impl_->buffer, res);
    result.status = res.result_int();
    result.body = res.body();
  } catch (const std::exception&) {
    beast::error_code ec;
    // Closing makes the next post reconnect; this result keeps status 0.
    impl_->socket.close(ec);
  }
  return result;
}

struct Watcher::Impl {
  net::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::thread reader;
  mutable std::mutex mutex;
  std::condition_variable arrived;
  std::vector<nlohmann::json> messages;
  std::vector<std::string> texts;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  size_t bytes = 0;
  bool closed = false;

  // Points at the Watcher's headersOnly_ and is read for each message, so keepOnlyHeaders takes
  // effect from the next message on.
  const bool* headersOnly = nullptr;

  void readLoop() {
    beast::flat_buffer buffer;  // kept, so that every large message does not grow a new one
    for (;;) {
      // Drops the previous message's bytes but keeps the buffer's capacity.
      buffer.consume(buffer.size());
      beast::error_code ec;
      ws.read(buffer, ec);
      std::lock_guard lock(mutex);
      // A read error, including the one close() causes, ends the thread and wakes every waiter.
      if (ec) {
        closed = true;
        arrived.notify_all();
        return;
      }
      const std::string_view view(static_cast<const char*>(buffer.data().data()), buffer.size());
      bytes += view.size();
      arrivals.push_back(std::chrono::steady_clock::now());
      if (*headersOnly) {
        // A benchmark's watcher keeps no texts, so that ten of them do not hold gigabytes.
        messages.push_back(headerMembers(view));
        // An empty text keeps texts aligned with messages and arrivals by index.
        texts.emplace_back();
      } else {
        messages.push_back(nlohmann::json::parse(view, nullptr, false));
        texts.emplace_back(view);
      }
      arrived.notify_all();
    }
  }
};

Watcher::Watcher(const std::string& termID, const std::map<std::string, std::string>& headers,
                 const std::string& sourceAddress)
    : impl_(std::make_unique<Impl>()) {
  try {
    if (!sourceAddress.empty()) {
      impl_->ws.next_layer().open(tcp::v4());
      impl_->ws.next_layer().bind(tcp::endpoint(net::ip::make_address(sourceAddress), 0));
    }
    impl_->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), 6624));
    impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    // Zero removes the limit on message size.
    impl_->ws.read_message_max(0);
    impl_->ws.handshake("127.0.0.1:6624", "/1/connect?termID=" + termID);
    connected_ = true;
    // Set only after the handshake succeeded; on failure no thread starts, connected_ stays false
    // and error_ holds the message.
    impl_->headersOnly = &headersOnly_;
    impl_->reader = std::thread([this] { impl_->readLoop(); });
  } catch (const std::exception& e) {
    error_ = e.what();
  }
}

Watcher::~Watcher() { close(); }

void Watcher::close() {
  // Clearing connected_ first makes later calls, the destructor's included, return at once;
  // shutting the socket fails the blocked read, so the reader ends before the join.
  if (!connected_) return;
  connected_ = false;
  beast::error_code ec;
  impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
  impl_->ws.next_layer().close(ec);
  if (impl_->reader.joinable()) impl_->reader.join();
}

nlohmann::json Watcher::waitFor(const std::function<bool(const nlohmann::json&)>& pred, int timeoutMs, size_t from) {
  std::unique_lock lock(impl_->mutex);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // next remembers how far the scan got, so each message is tested once across wakeups; null comes
  // back on close or at the deadline.
  size_t next = from;
  for (;;) {
    for (; next < impl_->messages.size(); ++next) {
      if (pred(impl_->messages[next])) return impl_->messages[next];
    }
    if (impl_->closed) return nullptr;
    if (impl_->arrived.wait_until(lock, deadline) == std::cv_status::timeout) return nullptr;
  }
}

nlohmann::json Watcher::waitForType(const std::string& type, const std::string& execID, int timeoutMs) {
  return waitFor(
      [&](const nlohmann::json& m) {
        // An empty execID matches any; value() with a default copes with missing members.
        return m.is_object() && m.value("type", "") == type && (execID.empty() || m.value("execID", "") == execID);
      },
      timeoutMs);
}

std::vector<nlohmann::json> Watcher::messages() const {
  // Each accessor returns a copy taken under the lock, since the reader thread keeps appending.
  std::lock_guard lock(impl_->mutex);
  return impl_->messages;
}

std::vector<std::chrono::steady_clock::time_point> Watcher::arrivals() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->arrivals;
}

std::vector<std::string> Watcher::texts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->texts;
}

size_t Watcher::count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->messages.size();
}

size_t Watcher::bytesReceived() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bytes;
}

}  // namespace murvel::e2e
