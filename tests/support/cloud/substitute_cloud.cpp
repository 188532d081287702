/*
 * A TLS server on a loopback port that stands in for a remote service in tests: it records every
 * HTTP request, answers each path with a configured status and body, and can accept websocket
 * upgrades as relay connections. A blocking accept thread starts one thread per connection, which
 * does the TLS handshake, reads one request and either answers it or hands the upgraded stream to
 * the asio I/O thread. Only the I/O thread touches peers and their write queues. The mutex guards
 * the recorded requests, messages, answers and relay state, and the condition variable lets the
 * wait methods block until these change. The destructor shuts sockets down, joins every thread and
 * then stops the I/O context.
 */
#include "cloud/substitute_cloud.h"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace murvel::testing {
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Header names are stored lowercased so header() lookups ignore case; the cast to unsigned char
// keeps tolower defined for bytes above 127.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

using WsStream = websocket::stream<ssl::stream<tcp::socket>>;

// One accepted websocket: reads on the server's I/O thread; sends are posted there.
struct WsPeer : std::enable_shared_from_this<WsPeer> {
  explicit WsPeer(WsStream s, size_t i) : ws(std::move(s)), index(i) {}
  WsStream ws;
  beast::flat_buffer buffer;
  // Writes are queued because a websocket stream allows only one async_write at a time; writing
  // marks the one in flight.
  std::deque<std::pair<std::string, bool>> outgoing;  // text, binary
  bool writing = false;
  bool open = true;
  size_t index;  // into relayConnections

  // Reached only from handlers posted to the I/O thread, so the queue needs no lock.
  void send(std::string data, bool binary) {
    outgoing.emplace_back(std::move(data), binary);
    writeNext();
  }
  // Starts the front write unless one is running, the queue is empty or the peer has ended; its
  // completion pops that entry and on success starts the next, so after a write error the
  // remaining queue is no longer drained.
  void writeNext() {
    if (writing || outgoing.empty() || !open) return;
    writing = true;
    ws.binary(outgoing.front().second);
    ws.async_write(asio::buffer(outgoing.front().first), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing = false;
      self->outgoing.pop_front();
      if (!ec) self->writeNext();
    });
  }
};

}  // namespace

// Expects a lowercased name; a missing header and an empty one both return an empty string.
std::string CloudRequest::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

struct SubstituteCloud::Impl {
  asio::io_context io;
  // Keeps io.run from returning while no peer has pending work; the destructor resets it.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread ioThread, acceptThread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, CloudAnswer> answers;
  std::vector<CloudRequest> requests;
  std::vector<std::string> wsMessages;
  std::vector<std::shared_ptr<WsPeer>> peers;  // I/O thread only
  size_t wsAccepted = 0;
  RelayBehaviour relay;
  std::vector<RelayConnection> relayConnections;
  bool silent = false;
  bool stopping = false;
  // Native handles of sockets still held by connection threads, so the destructor can shut them
  // down and end their blocking reads.
  std::set<int> liveSockets;
  std::vector<std::thread> connectionThreads;

  void track(int fd, bool add) {
    std::lock_guard lock(mutex);
    if (add) liveSockets.insert(fd); else liveSockets.erase(fd);
  }

  // Runs on its own thread for each connection and uses blocking calls throughout.
  void serve(tcp::socket socket) {
    const int fd = socket.native_handle();
    track(fd, true);
    bool isSilent;
    {
      std::lock_guard lock(mutex);
      isSilent = silent;
    }
    // In silent mode the connection is accepted but never answered; reads drain it until the
    // client gives up or the destructor shuts the socket down.
    if (isSilent) {
      char scrap[512];
      beast::error_code ec;
      while (!ec) socket.read_some(asio::buffer(scrap), ec);  // until the client gives up
      track(fd, false);
      return;
    }
    WsStream ws(std::move(socket), tls);
    beast::error_code ec;
    ws.next_layer().handshake(ssl::stream_base::server, ec);
    // A failed handshake or request read just drops the connection without a response.
    if (ec) return track(fd, false);
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> msg;
    bhttp::read(ws.next_layer(), buffer, msg, ec);
    if (ec) return track(fd, false);
    CloudRequest recorded = record(msg);
    RelayBehaviour behaviour;
    {
      std::lock_guard lock(mutex);
      behaviour = relay;
    }
    // An upgrade is accepted only when refuseStatus is zero; otherwise it is answered below like a
    // plain request with that status.
    if (websocket::is_upgrade(msg) && !behaviour.refuseStatus) {
      ws.accept(msg, ec);
      // The fd is untracked before adopt because from here the I/O thread owns the stream and the
      // destructor closes it through peers.
      track(fd, false);
      if (!ec) adopt(std::move(ws), behaviour);
      return;
    }
    CloudAnswer answer = websocket::is_upgrade(msg) ? CloudAnswer{behaviour.refuseStatus, R"({"error":"refused"})"}
                                                    : answerFor(recorded.path);
    // The delay waits on the condition variable so the destructor's stopping flag cuts it short.
    if (answer.delay.count() > 0) {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, answer.delay, [this] { return stopping; });
    }
    // A drop answer closes the connection without sending any response.
    if (!answer.drop) {
      // 11 is the HTTP version, 1.1; keep_alive(false) lets the connection close right after the
      // one response.
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(answer.status), 11};
      res.set(bhttp::field::content_type, "application/json");
      res.body() = answer.body;
      res.prepare_payload();
      res.keep_alive(false);
      bhttp::write(ws.next_layer(), res, ec);
      if (!ec) ws.next_layer().shutdown(ec);
    }
    beast::get_lowest_layer(ws).close(ec);
    track(fd, false);
  }

  // Splits the target at the first '?': "/api/share?x=1" gives path "/api/share" and query "x=1",
  // and with no '?' the query stays empty; the request is stored under the lock and waiters are
  // woken.
  CloudRequest record(const bhttp::request<bhttp::string_body>& msg) {
    CloudRequest r;
    r.method = std::string(msg.method_string());
    std::string target(msg.target());
    size_t q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    for (const auto& field : msg) r.headers[lower(std::string(field.name_string()))] = std::string(field.value());
    r.body = msg.body();
    std::lock_guard lock(mutex);
    requests.push_back(r);
    changed.notify_all();
    return r;
  }

  // Paths with no configured answer get 404 with a JSON error body.
  CloudAnswer answerFor(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = answers.find(path);
    return it != answers.end() ? it->second : CloudAnswer{404, R"({"error":"no such path"})"};
  }

  // The relay entry is reserved under the lock before the peer exists, so each peer's index names
  // its own entry; the rest is posted because only the I/O thread may touch peers.
  void adopt(WsStream ws, RelayBehaviour behaviour) {
    size_t index;
    {
      std::lock_guard lock(mutex);
      index = relayConnections.size();
      relayConnections.push_back({std::chrono::steady_clock::now()});
    }
    auto peer = std::make_shared<WsPeer>(std::move(ws), index);
    asio::post(io, [this, peer, behaviour] {
      peers.push_back(peer);
      {
        std::lock_guard lock(mutex);
        ++wsAccepted;
        changed.notify_all();
      }
      // closeAtOnce closes right after accepting; otherwise the server reads only when reading is
      // set and leaves the connection idle when it is not.
      if (behaviour.closeAtOnce) {
        peer->ws.async_close(websocket::close_code::normal, [this, peer](beast::error_code) { ended(*peer, false); });
      } else if (behaviour.reading) {
        readNext(peer);
      }
    });
  }

  // Marks the peer and its relay entry closed; closedByClient and the close code are set only when
  // the close came from the client.
  void ended(WsPeer& peer, bool byClient) {
    peer.open = false;
    std::lock_guard lock(mutex);
    auto& info = relayConnections[peer.index];
    info.open = false;
    if (byClient) {
      info.closedByClient = true;
      info.closeCode = peer.ws.reason().code;
    }
    changed.notify_all();
  }

  void readNext(const std::shared_ptr<WsPeer>& peer) {
    peer->ws.async_read(peer->buffer, [this, peer](beast::error_code ec, size_t) {
      if (ec) {
        // error::closed means the client sent a close frame; any other error counts as an end not
        // caused by the client.
        ended(*peer, ec == websocket::error::closed);
        return;
      }
      // Only text frames are recorded; the buffer is emptied either way so each message starts
      // fresh.
      if (peer->ws.got_text()) {
        std::lock_guard lock(mutex);
        wsMessages.push_back(beast::buffers_to_string(peer->buffer.data()));
        changed.notify_all();
      }
      peer->buffer.consume(peer->buffer.size());
      readNext(peer);
    });
  }

  // Ends when accept fails, which the destructor causes by shutting the acceptor down, or when
  // stopping is set.
  void acceptLoop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec) return;
      std::lock_guard lock(mutex);
      if (stopping) return;
      // Threads are added under the lock and after the stopping check, so the destructor joins a
      // list that no longer grows once acceptThread has ended.
      connectionThreads.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  template <class Pred>
  bool waitUntil(std::chrono::milliseconds limit, Pred pred) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, pred);
  }
};

SubstituteCloud::SubstituteCloud(const ServerCertificate& certificate) : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain_file(certificate.certFile);
  impl_->tls.use_private_key_file(certificate.keyFile, ssl::context::pem);
  // Port 0 lets the system choose a free port, which port() reads back.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->ioThread = std::thread([this] { impl_->io.run(); });
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

// Order matters: setting stopping and shutting live sockets ends delays and blocking reads,
// shutting the acceptor ends acceptLoop, every thread is joined, and only then are the peers
// closed and io stopped from the I/O thread that owns them.
SubstituteCloud::~SubstituteCloud() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
    for (int fd : impl_->liveSockets) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->acceptThread.join();
  for (auto& t : impl_->connectionThreads) t.join();
  asio::post(impl_->io, [this] {
    for (auto& peer : impl_->peers) beast::get_lowest_layer(peer->ws).close();
    impl_->peers.clear();
    impl_->work.reset();
    impl_->io.stop();
  });
  impl_->ioThread.join();
}

unsigned short SubstituteCloud::port() const { return impl_->acceptor.local_endpoint().port(); }
std::string SubstituteCloud::hostPort() const { return "localhost:" + std::to_string(port()); }

void SubstituteCloud::answer(const std::string& path, CloudAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[path] = std::move(answer);
}

void SubstituteCloud::setSilent(bool silent) {
  std::lock_guard lock(impl_->mutex);
  impl_->silent = silent;
}

std::vector<CloudRequest> SubstituteCloud::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// Filters a locked snapshot, so requests recorded meanwhile are not included.
std::vector<CloudRequest> SubstituteCloud::requestsTo(const std::string& path) const {
  std::vector<CloudRequest> out;
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::vector<std::string> SubstituteCloud::wsMessages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->wsMessages;
}

bool SubstituteCloud::waitForWsMessages(size_t count, std::chrono::milliseconds limit) const {
  // The predicate runs with the mutex held, so it reads wsMessages safely.
  return impl_->waitUntil(limit, [&] { return impl_->wsMessages.size() >= count; });
}

size_t SubstituteCloud::wsConnections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->wsAccepted;
}

bool SubstituteCloud::waitForWsConnections(size_t count, std::chrono::milliseconds limit) const {
  return impl_->waitUntil(limit, [&] { return impl_->wsAccepted >= count; });
}

void SubstituteCloud::setRelay(RelayBehaviour behaviour) {
  std::lock_guard lock(impl_->mutex);
  impl_->relay = behaviour;
}

// The given URL is spliced into the JSON without escaping.
void SubstituteCloud::answerSharing(const std::string& shareURL) {
  answer("/api/audiences",
         {200, R"({"audiences":[{"label":"Anyone with the link","value":{"publicLink":true}},)"
               R"({"label":"ann/dotfiles","value":{"githubRepoID":4242}}]})"});
  answer("/api/share", {200, R"({"success":true,"shareURL":")" + shareURL + R"("})"});
}

std::vector<RelayConnection> SubstituteCloud::relayConnections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->relayConnections;
}

bool SubstituteCloud::waitForClientClose(std::chrono::milliseconds limit) const {
  // all_of is true on an empty list, so with no relay connection yet this returns at once.
  return impl_->waitUntil(limit, [&] {
    return std::ranges::all_of(impl_->relayConnections, [](const RelayConnection& c) { return c.closedByClient; });
  });
}

// Each peer queues the text on the I/O thread; a peer that has already ended keeps it unsent.
void SubstituteCloud::wsSendText(const std::string& text) {
  asio::post(impl_->io, [this, text] {
    for (auto& peer : impl_->peers) peer->send(text, false);
  });
}

void SubstituteCloud::wsSendBinary(const std::string& data) {
  asio::post(impl_->io, [this, data] {
    for (auto& peer : impl_->peers) peer->send(data, true);
  });
}

// Sends a going_away close to every peer still open; the completion handler ignores the result.
void SubstituteCloud::wsClose() {
  asio::post(impl_->io, [this] {
    for (auto& peer : impl_->peers) {
      if (!peer->open) continue;
      peer->ws.async_close(websocket::close_code::going_away, [peer](beast::error_code) {});
    }
  });
}

}  // namespace murvel::testing
