/*
 * Implements ShareLink. open dials once on the caller's thread, then a detached thread in
 * keepConnected waits on changed_ for the connection to end and redials with Backoff pauses until
 * close. Each dial bumps generation_, and the websocket handlers carry that number, so a late end
 * from an older connection is ignored. mutex_ guards conn_, ended_, closed_ and the callbacks, and
 * dial connects without holding it, so post and close are not held up by connecting. finished runs
 * the onClosed callbacks once the thread leaves its loop.
 */
#include "cloud/share_link.h"

#include <thread>

#include "core/log.h"

namespace murvel::cloud {

using SteadyClock = std::chrono::steady_clock;

ShareLink::ShareLink(ShareLinkOptions options) : options_(std::move(options)) {}

ShareLink::~ShareLink() = default;

Result<std::shared_ptr<ShareLink>> ShareLink::open(ShareLinkOptions options) {
  auto link = std::shared_ptr<ShareLink>(new ShareLink(std::move(options)));
  // When the first dial fails, no thread is started and the caller gets the error.
  if (auto err = link->dial()) return *err;
  // The thread holds the link until it is closed; the connections hold it only weakly.
  std::thread([link] { link->keepConnected(); }).detach();
  return link;
}

MaybeError ShareLink::dial() {
  int generation = 0;
  {
    std::lock_guard lock(mutex_);
    // The handlers made below capture this new generation; connectionEnded compares it with
    // generation_.
    generation = ++generation_;
    ended_ = false;
    // Taken before connecting, so the `steady` span includes the time spent connecting.
    connectedAt_ = SteadyClock::now();
  }
  auto request = options_.request();
  if (!request) return request.error();
  auto conn = net::connectWebSocket(*request, handlersFor(generation));
  if (!conn) return conn.error();
  log::line("share-conn successfully connected");
  std::shared_ptr<MessageSink> unwanted;
  {
    std::lock_guard lock(mutex_);
    ++connections_;
    // closed_ set here means close ran while this connection was being made and found no conn_ to
    // close. The new connection is closed below, outside the lock.
    if (closed_) {
      unwanted = std::move(*conn);
    } else {
      conn_ = std::move(*conn);
    }
  }
  if (unwanted) unwanted->close();  // closed while it was being made
  return std::nullopt;
}

net::WebSocketHandlers ShareLink::handlersFor(int generation) {
  std::weak_ptr<ShareLink> weak = weak_from_this();
  net::WebSocketHandlers handlers;
  handlers.onMessage = [weak](std::string_view message, bool binary) {
    auto self = weak.lock();
    if (!self) return;
    // Binary messages are only logged; text is passed on only while the link is open.
    if (binary) return log::printf("share-conn recv binary: {} bytes", message.size());
    if (!self->isOpen()) return;
    log::printf("share-conn passing on string of length {}", message.size());
    if (self->options_.passOn) self->options_.passOn(message);
  };
  handlers.onEnd = [weak, generation](const net::WebSocketEnd& end) {
    if (auto self = weak.lock()) self->connectionEnded(generation, end);
  };
  return handlers;
}

void ShareLink::connectionEnded(int generation, const net::WebSocketEnd& end) {
  {
    std::lock_guard lock(mutex_);
    // An end reported after close, or by a connection older than the current generation, changes
    // nothing.
    if (closed_ || generation != generation_) return;
    ended_ = true;
    conn_.reset();
    // A connection that held long enough was a working one: dial the next at once.
    if (SteadyClock::now() - connectedAt_ >= options_.steady) options_.backoff.reset();
    changed_.notify_all();
  }
  if (end.closedByPeer) {
    log::line("share-conn connection closed; re-connecting...");
  } else {
    log::printf("share-conn read: {}; re-connecting...", end.reason);
  }
}

void ShareLink::keepConnected() {
  std::unique_lock lock(mutex_);
  while (!closed_) {
    // Sleeps until the current connection ends or the link is closed.
    changed_.wait(lock, [this] { return closed_ || ended_; });
    while (!closed_ && ended_) {
      const auto pause = options_.backoff.next();
      // With its predicate, wait_for returns true only when closed_ was set, leaving the redial
      // loop; after a timeout it dials.
      if (changed_.wait_for(lock, pause, [this] { return closed_; })) break;
      lock.unlock();
      MaybeError err = dial();
      if (err) log::printf("share-conn unable to reconnect: {}", err->text());
      lock.lock();
      // A failed dial leaves ended_ unset; the next pause is the longer one.
      if (err) ended_ = true;
    }
  }
  lock.unlock();
  finished();
}

void ShareLink::finished() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    // Taking the callbacks out lets them run without the lock, so a callback may call into the
    // link.
    callbacks.swap(onClosed_);
  }
  for (auto& callback : callbacks) callback();
}

bool ShareLink::post(OutgoingPtr message) {
  std::shared_ptr<MessageSink> conn;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    conn = conn_;
  }
  // With no connection open the message is dropped, yet post still reports true.
  if (conn) conn->post(std::move(message));
  return true;
}

void ShareLink::close() {
  std::shared_ptr<MessageSink> conn;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    conn = std::move(conn_);
    changed_.notify_all();
  }
  if (conn) conn->close();
}

bool ShareLink::isOpen() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

void ShareLink::onClosed(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    // After finished has run, a new callback is not stored but called at once on the caller's
    // thread.
    if (!finished_) {
      onClosed_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

int ShareLink::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

}  // namespace murvel::cloud
