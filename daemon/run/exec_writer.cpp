#include "run/exec_writer.h"

#include <algorithm>

#include "core/log.h"
#include "session/messages.h"

namespace murvel::run {
namespace {
constexpr size_t kMinReadAhead = 1 << 20;
// Below this a batch waits for the program to pause rather than for its own size.
constexpr size_t kMinBatch = 32 << 10;
}

ExecWriter::ExecWriter(SessionPtr session, ExecutionPtr execution)
    : session_(std::move(session)), execution_(std::move(execution)) {
  sender_ = std::thread([this] { sendLoop(); });
}

ExecWriter::~ExecWriter() { finish(); }

// The sender's threshold is never above the writer's bound, so a waiting writer always has a
// sender on its way.
bool ExecWriter::batchReady() const {
  return !pending_.empty() && (done_ || paused_ || pending_.size() >= std::max(kMinBatch, sentTotal_));
}

size_t ExecWriter::Write(std::string_view chunk) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_.size() < std::max(kMinReadAhead, sentTotal_) || done_; });
  }
  std::lock_guard state(session_->stateMutex);
  auto result = execution_->buffer.Write(chunk);
  std::lock_guard lock(mutex_);
  paused_ = false;
  erased_ = erased_ || result.cleared;
  if (result.error) {
    log::printf("{}error writing to termBuffer: {}", kLogTag, result.error->text());
  } else {
    pending_.append(chunk);
    pendingCleared_ = pendingCleared_ || result.cleared;
  }
  changed_.notify_all();
  return chunk.size();
}

void ExecWriter::sendLoop() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return batchReady() || (done_ && pending_.empty()); });
      if (pending_.empty()) return;
    }
    session::MessageFrame frame;
    {
      std::lock_guard state(session_->stateMutex);
      std::lock_guard lock(mutex_);
      frame = session::cmdUpdateFrame(execution_->execID, pending_, pendingCleared_);
      escaped_.refresh(execution_->buffer, erased_);
      erased_ = false;
      sentTotal_ += pending_.size();
      pending_.clear();
      pendingCleared_ = false;
      changed_.notify_all();
    }
    std::string_view parts[] = {frame.head, escaped_.stable(), escaped_.tail(), frame.rest};
    (void)session_->broadcastParts(parts);
  }
}

const EscapedOutput& ExecWriter::escapedOutput() {
  std::lock_guard state(session_->stateMutex);
  std::lock_guard lock(mutex_);
  escaped_.refresh(execution_->buffer, erased_);
  erased_ = false;
  return escaped_;
}

void ExecWriter::programPaused() {
  std::lock_guard lock(mutex_);
  paused_ = true;
  changed_.notify_all();
}

void ExecWriter::finish() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  if (sender_.joinable()) sender_.join();
}

}  // namespace murvel::run
