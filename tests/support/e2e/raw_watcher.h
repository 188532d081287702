// A websocket watcher that can also misbehave: send data frames, pings, bytes that are not
// websocket frames, a close handshake, or vanish without one. It keeps the text messages it
// receives, as they came. All operations run on one I/O thread, so reads and writes never race.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace murvel::e2e {

class RawWatcher {
 public:
  explicit RawWatcher(const std::string& termID);
  ~RawWatcher();
  RawWatcher(const RawWatcher&) = delete;
  RawWatcher& operator=(const RawWatcher&) = delete;

  bool connected() const;
  // Each returns whether the write went out.
  bool sendText(const std::string& text);
  bool sendBinary(const std::string& bytes);
  bool sendPing();
  // Writes bytes straight to the connection, outside any frame.
  bool sendRawBytes(const std::string& bytes);
  // Sends a close frame and waits for the peer's answer.
  bool closeHandshake();
  // Drops the connection without a close frame, as a killed browser does.
  void vanish();

  bool waitForPong(int timeoutMs);
  // Waits until count text messages have arrived; false on timeout or when the peer closed.
  bool waitForMessages(size_t count, int timeoutMs);
  // Waits until the daemon has closed the connection.
  bool waitForClosed(int timeoutMs);
  size_t textMessages() const;
  std::vector<std::string> texts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murvel::e2e
