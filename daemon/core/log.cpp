/*
 * Writes timestamped log lines under one mutex that guards both destinations: a custom sink if
 * set, else the descriptor from toFile, else standard error. Each line is assembled in full before
 * the lock is taken, then written in one locked step, so lines from different threads do not
 * interleave.
 */
#include "core/log.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

namespace murvel::log {
namespace {

std::mutex mutex;
int fileDescriptor = -1;
Sink customSink;

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    // A failed or empty write drops the rest of the line rather than retrying.
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string timestampPrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

void line(std::string_view text) {
  std::string whole = timestampPrefix();
  whole += text;
  if (whole.empty() || whole.back() != '\n') whole += '\n';
  std::lock_guard lock(mutex);
  // A sink takes precedence over any descriptor set by toFile.
  if (customSink) {
    customSink(whole);
    return;
  }
  writeAll(fileDescriptor >= 0 ? fileDescriptor : STDERR_FILENO, whole);
}

std::string clip(std::string_view value, size_t limit) {
  std::string out;
  const std::string_view shown = value.substr(0, limit);
  for (unsigned char c : shown) {
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  // The limit counts input bytes, so escapes can make the output longer. A 400-byte value with the
  // default limit ends in "... (400 bytes)".
  if (shown.size() < value.size()) out += fmt::format("... ({} bytes)", value.size());
  return out;
}

bool Throttle::due() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  auto next = next_.load();
  // Only the caller whose compare-exchange moves next_ forward gets true, so of several threads
  // seeing the same due time, only one wins. A loser returns false without retrying.
  return now >= next && next_.compare_exchange_strong(next, now + interval_.count());
}

void logAnyError(const MaybeError& err, std::string_view text) {
  if (err) line(prependError(*err, text).text());
}

void toFile(int fd) {
  std::lock_guard lock(mutex);
  fileDescriptor = fd;
}

void setSink(Sink sink) {
  std::lock_guard lock(mutex);
  customSink = std::move(sink);
}

}  // namespace murvel::log
