// `execWriter`: receives a program's output chunk by chunk, folds it into the execution's
// output and sends cmdUpdate messages to the session's recipients.
//
// Sending happens on a thread of its own and never waits for a recipient (each has its own
// queue, where updates merge while it is behind). While the program keeps writing, chunks
// gather and go out together in the next update ("update" their concatenation, "all" the whole
// text, "cleared" if any of them cleared). A batch goes out as soon as the program pauses (the
// reader finds nothing more for a millisecond; one that pauses often is heard every 100 ms up to
// its first megabyte, then as a flood), or once it has grown to the size of the output sent
// before it (at most kMaxBatch), so updates grow geometrically and the traffic stays a small
// multiple of the output. The gathered bytes are bounded: beyond that Write waits
// for the sending thread, never for a recipient.
//
// Chunks are cut at UTF-8 character boundaries (an incomplete character waits for the next
// chunk) and invalid bytes become U+FFFD, so every update is text a client can decode alone.
#pragma once

#include <chrono>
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
  std::vector<Part> escapedOutput();

 private:
  using Clock = std::chrono::steady_clock;

  void startSender();
  void sendLoop();
  bool batchReady(Clock::time_point now) const;
  Clock::time_point pausedBatchDue() const;
  Clock::duration minInterval() const;
  size_t batchSize() const;
  void store(std::string_view complete);

  SessionPtr session_;
  ExecutionPtr execution_;
  std::string carry_;  // an incomplete character at the end of the last chunk (reader only)
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  size_t pendingStart_ = 0;  // raw offset of pending_
  bool pendingCleared_ = false;
  bool paused_ = false;
  bool pendingAfterQuiet_ = false;  // the batch began after the program had been quiet
  Clock::time_point lastOutput_;    // when the program last wrote
  Clock::time_point lastSend_;      // when the last update went out
  bool erased_ = false;  // lines before the last changed since the last refresh of escaped_
  EscapedOutput escaped_;  // touched by the sending thread only, until finish()
  size_t sentTotal_ = 0;  // bytes of output before the pending batch
  bool repeatsOutput_ = true;  // somebody gets the whole output in every update (as last asked)
  bool done_ = false;
  std::thread sender_;
};

}  // namespace murvel::run
