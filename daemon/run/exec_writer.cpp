#include "run/exec_writer.h"

#include <algorithm>
#include <utility>

#include "core/json.h"
#include "core/log.h"
#include "session/messages.h"

namespace murvel::run {
namespace {
constexpr size_t kMinReadAhead = 1 << 20;
// Below this a batch waits for the program to pause rather than for its own size.
constexpr size_t kMinBatch = 32 << 10;
// Above this a batch goes out whatever was sent before, so a long flood keeps memory and the
// delay of Control-C small.
constexpr size_t kMaxBatch = 4 << 20;
// Every update repeats the whole output, so a program that pauses often must not send one per
// pause: after a pause a batch waits until kMinInterval after the last update, a wait that grows
// with the output (kMinInterval a megabyte, at most ten of them), so the repeats stay a small
// multiple of the output and no update waits more than a second. When every recipient takes the
// output as pieces only, nothing is repeated and the wait is kLeanInterval. Output after a
// quiet spell (an answer to a key) and output followed by a longer silence go out at once.
constexpr auto kMinInterval = std::chrono::milliseconds(100);
constexpr auto kLeanInterval = std::chrono::milliseconds(50);
constexpr auto kQuiet = std::chrono::milliseconds(50);
constexpr size_t kIntervalStep = 1 << 20;
}  // namespace

ExecWriter::ExecWriter(SessionPtr session, ExecutionPtr execution)
    : session_(std::move(session)), execution_(std::move(execution)) {}

// The sending thread starts with the first output: a program that writes nothing neither starts
// one nor waits for it to end.
void ExecWriter::startSender() {
  sender_ = std::thread([this] {
    try {
      sendLoop();
    } catch (const std::exception& e) {
      log::printf("{}sending output failed: {}", kLogTag, e.what());
      std::lock_guard lock(mutex_);
      done_ = true;  // the reader must not wait for a sender that is gone
      changed_.notify_all();
    }
  });
}

ExecWriter::~ExecWriter() { finish(); }

size_t ExecWriter::batchSize() const { return std::clamp(sentTotal_, kMinBatch, kMaxBatch); }

// The sender's threshold is never above the writer's bound, so a waiting writer always has a
// sender on its way.
bool ExecWriter::batchReady(Clock::time_point now) const {
  if (pending_.empty()) return false;
  if (done_ || pending_.size() >= batchSize()) return true;
  if (!paused_) return false;
  if (sentTotal_ < kMinBatch || pendingAfterQuiet_ || now - lastOutput_ >= kQuiet) return true;
  return now - lastSend_ >= minInterval();
}

ExecWriter::Clock::duration ExecWriter::minInterval() const {
  if (!repeatsOutput_) return kLeanInterval;
  return kMinInterval * static_cast<int>(std::clamp<size_t>(sentTotal_ / kIntervalStep, 1, 10));
}

// When a paused batch that is not ready becomes ready without more output.
ExecWriter::Clock::time_point ExecWriter::pausedBatchDue() const {
  const auto quiet = lastOutput_ + kQuiet;
  return std::min(quiet, lastSend_ + minInterval());
}

size_t ExecWriter::Write(std::string_view chunk) {
  if (!sender_.joinable()) startSender();
  std::string_view bytes = chunk;
  if (!carry_.empty()) bytes = carry_.append(chunk);
  const size_t complete = session::completeUtf8Prefix(bytes);
  if (complete > 0) {
    const std::string_view whole = bytes.substr(0, complete);
    if (session::isValidUtf8(whole)) {
      store(whole);
    } else {
      store(session::validUtf8(whole));
    }
  }
  carry_ = std::string(bytes.substr(complete));
  return chunk.size();
}

void ExecWriter::store(std::string_view text) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_.size() < std::max(kMinReadAhead, batchSize()) || done_; });
  }
  auto appended = execution_->output.append(text);
  std::lock_guard lock(mutex_);
  paused_ = false;
  erased_ = erased_ || appended.cleared;
  if (appended.error) {
    log::printf("{}error writing to termBuffer: {}", kLogTag, appended.error->text());
    return;
  }
  const auto now = Clock::now();
  if (pending_.empty()) {
    pendingStart_ = appended.rawStart;
    pendingAfterQuiet_ = now - lastOutput_ >= kMinInterval;
  }
  lastOutput_ = now;
  pending_.append(text);
  pendingCleared_ = pendingCleared_ || appended.cleared;
  // Until the program pauses, only a full batch is news to the sender: waking it for every
  // chunk would cost a thread switch per read.
  if (pending_.size() >= batchSize()) changed_.notify_all();
}

void ExecWriter::sendLoop() {
  std::string batch;
  for (;;) {
    session::UpdateContent content;
    bool erased;
    bool full;
    const bool repeats = session_->repeatsOutput();
    {
      std::unique_lock lock(mutex_);
      repeatsOutput_ = repeats;
      for (;;) {
        const auto now = Clock::now();
        if (batchReady(now) || (done_ && pending_.empty())) break;
        if (paused_ && !pending_.empty()) {
          changed_.wait_until(lock, pausedBatchDue());
        } else {
          changed_.wait(lock);
        }
      }
      if (pending_.empty()) return;
      // While the program floods, the last batch's buffer takes the next one, so a batch
      // neither grows by copies nor touches fresh pages; a batch cut by a pause lets both go.
      full = pending_.size() >= batchSize();
      if (full) {
        batch.clear();
        batch.swap(pending_);
      } else {
        batch = std::exchange(pending_, std::string());
      }
      content.cleared = pendingCleared_;
      content.rawStart = pendingStart_;
      erased = erased_;
      sentTotal_ += batch.size();
      lastSend_ = Clock::now();
      pendingCleared_ = erased_ = false;
      changed_.notify_all();
    }
    std::string escapedBatch;
    escapedBatch.reserve(batch.size() + batch.size() / 4 + 16);
    json::appendEscaped(escapedBatch, batch);
    content.execID = execution_->execID;
    content.update.push_back({makePart(std::move(escapedBatch)), batch.size()});
    content.maxUpdateBytes = kMaxBatch;
    if (!full) batch = std::string();
    // Nobody takes the whole output: it is neither escaped nor kept escaped.
    if (!repeats) {
      escaped_.forget();
      if (session_->broadcastIfAllLean(session::cmdUpdate(content))) continue;
      erased = true;
    }
    content.all = escaped_.refresh(execution_->output, erased);
    session_->broadcast(session::cmdUpdate(std::move(content)));
  }
}

std::vector<Part> ExecWriter::escapedOutput() {
  bool erased;
  {
    std::lock_guard lock(mutex_);
    erased = erased_;
    erased_ = false;
  }
  return escaped_.refresh(execution_->output, erased);
}

void ExecWriter::programPaused() {
  std::lock_guard lock(mutex_);
  paused_ = true;
  changed_.notify_all();
}

void ExecWriter::finish() {
  if (!carry_.empty()) {
    store(session::validUtf8(carry_));
    carry_.clear();
  }
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  if (sender_.joinable()) sender_.join();
}

}  // namespace murvel::run
