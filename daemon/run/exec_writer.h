// `execWriter`: receives a program's output chunk by chunk, folds it into the execution's
// buffer and sends cmdUpdate messages to the session's watchers.
//
// Sending happens on a thread of its own. While one update is being sent, and while the
// program keeps writing, further chunks gather and go out together in the next update
// ("update" their concatenation, "all" the whole text, "cleared" if any of them cleared). A
// batch goes out as soon as the program pauses (the reader finds nothing more for a
// millisecond), or once it has grown to the size of the output sent before it, so updates grow
// geometrically and the traffic stays a small multiple of the output instead of growing with
// its square. When the program pauses between chunks, every chunk is its own update. The
// gathered bytes are bounded (by the output so far, at least 1 MB): beyond that Write waits,
// which slows the program down instead of buffering without limit.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "run/escaped_output.h"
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
  // The program has stopped writing for now: what has gathered goes out.
  void programPaused();
  // Sends what is gathered and stops; the last update has gone out when it returns.
  void finish();
  // The whole output, escaped; call after finish().
  const EscapedOutput& escapedOutput();

 private:
  void sendLoop();
  bool batchReady() const;

  SessionPtr session_;
  ExecutionPtr execution_;
  std::mutex mutex_;  // taken inside the session's state lock, never around it
  std::condition_variable changed_;
  std::string pending_;
  bool pendingCleared_ = false;
  bool paused_ = false;
  bool erased_ = false;  // lines before the last changed since the last refresh of escaped_
  EscapedOutput escaped_;  // touched by the sending thread only, until finish()
  size_t sentTotal_ = 0;  // bytes of output before the pending batch
  bool done_ = false;
  std::thread sender_;
};

}  // namespace murvel::run
