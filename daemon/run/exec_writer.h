// `execWriter`: receives a program's output chunk by chunk, folds it into the execution's
// buffer and sends cmdUpdate messages to the session's watchers.
//
// Sending happens on a thread of its own. While one update is being sent, further chunks
// gather and go out together in the next update ("update" their concatenation, "all" the whole
// text, "cleared" if any of them cleared), so a fast program cannot make the traffic grow with
// the square of its output. When the watchers keep up, every chunk is its own update. The
// gathered bytes are bounded (by the output so far, at least 1 MB): beyond that Write waits,
// which slows the program down instead of buffering without limit.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "run/runner.h"

namespace murvel::run {

class ExecWriter {
 public:
  ExecWriter(SessionPtr session, ExecutionPtr execution);
  ~ExecWriter();
  ExecWriter(const ExecWriter&) = delete;
  ExecWriter& operator=(const ExecWriter&) = delete;

  // Returns the whole chunk as consumed; a buffer error is logged and the chunk not sent.
  size_t Write(std::string_view chunk);
  // Sends what is gathered and stops; the last update has gone out when it returns.
  void finish();

 private:
  void sendLoop();

  SessionPtr session_;
  ExecutionPtr execution_;
  std::mutex mutex_;  // taken inside the session's state lock, never around it
  std::condition_variable changed_;
  std::string pending_;
  bool pendingCleared_ = false;
  bool hasPending_ = false;
  bool done_ = false;
  std::thread sender_;
};

}  // namespace murvel::run
