// The connection of a shared terminal to the cloud's share relay. It is a MessageSink: the
// session posts its messages to it after its watchers, and posting only queues (the websocket
// client's bounded queue), so a slow relay never holds up the program or the watchers; one that
// falls too far behind, or goes silent past the ping time-out, is given up and dialled again.
// The relay's text messages go to `passOn`; binary ones are logged and dropped.
//
// When a connection ends (a close message, a failure, a time-out) a thread of the link dials
// again: at once the first time, then with growing pauses (Backoff) while attempts fail or the
// new connections end quickly. Closing the link sends what is queued, closes the connection
// normally and ends all dialling for good.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/backoff.h"
#include "core/error.h"
#include "core/sink.h"
#include "net/websocket.h"

namespace murvel::cloud {

struct ShareLinkOptions {
  // The request of each connection, made anew each time (the token may be read then).
  std::function<Result<net::WebSocketRequest>()> request;
  // Receives each text message of the relay.
  std::function<void(std::string_view)> passOn;
  Backoff backoff{};
  // A connection that lasted this long was a working one: the next attempt is immediate again.
  std::chrono::milliseconds steady{std::chrono::seconds(30)};
};

class ShareLink : public MessageSink, public std::enable_shared_from_this<ShareLink> {
 public:
  // connectToShare: opens the first connection (an error when it cannot), then keeps one open
  // until closed.
  static Result<std::shared_ptr<ShareLink>> open(ShareLinkOptions options);
  ~ShareLink() override;

  using MessageSink::post;
  // Messages posted while no connection is open (between a loss and the next connection) are
  // dropped. False once the link is closed.
  bool post(OutgoingPtr message) override;
  void close() override;
  bool isOpen() const override;
  void onClosed(std::function<void()> callback) override;

  // Connections made so far, the first included.
  int connections() const;

 private:
  explicit ShareLink(ShareLinkOptions options);
  MaybeError dial();  // mutex_ not held
  net::WebSocketHandlers handlersFor(int generation);
  void connectionEnded(int generation, const net::WebSocketEnd& end);
  void keepConnected();  // the link's thread
  void finished();

  ShareLinkOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<MessageSink> conn_;  // the open connection, or null
  int generation_ = 0;                 // of the connection being made or held
  bool ended_ = false;                 // the connection of this generation has ended
  std::chrono::steady_clock::time_point connectedAt_;
  int connections_ = 0;
  bool closed_ = false;
  bool finished_ = false;
  std::vector<std::function<void()>> onClosed_;
};

}  // namespace murvel::cloud
