#include "run/exec_writer.h"

#include <algorithm>

#include "core/log.h"
#include "session/messages.h"

namespace murvel::run {
namespace {
constexpr size_t kMinReadAhead = 1 << 20;
}

ExecWriter::ExecWriter(SessionPtr session, ExecutionPtr execution)
    : session_(std::move(session)), execution_(std::move(execution)) {
  sender_ = std::thread([this] { sendLoop(); });
}

ExecWriter::~ExecWriter() { finish(); }

size_t ExecWriter::Write(std::string_view chunk) {
  size_t outputSize;
  {
    std::lock_guard state(session_->stateMutex);
    outputSize = execution_->buffer.String().size();
  }
  {
    std::unique_lock lock(mutex_);
    const size_t bound = std::max(kMinReadAhead, outputSize);
    changed_.wait(lock, [&] { return pending_.size() < bound || done_; });
  }
  std::lock_guard state(session_->stateMutex);
  auto result = execution_->buffer.Write(chunk);
  if (result.error) {
    log::printf("{}error writing to termBuffer: {}", kLogTag, result.error->text());
    return chunk.size();
  }
  std::lock_guard lock(mutex_);
  pending_.append(chunk);
  pendingCleared_ = pendingCleared_ || result.cleared;
  hasPending_ = true;
  changed_.notify_all();
  return chunk.size();
}

void ExecWriter::sendLoop() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return hasPending_ || done_; });
      if (!hasPending_) return;
    }
    std::string message;
    {
      std::lock_guard state(session_->stateMutex);
      std::lock_guard lock(mutex_);
      message = session::cmdUpdate(execution_->execID, pending_, execution_->buffer.String(), pendingCleared_);
      pending_.clear();
      pendingCleared_ = false;
      hasPending_ = false;
      changed_.notify_all();
    }
    (void)session_->broadcast(message);
  }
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
