// The daemon's log: every line starts with the local "YYYY/MM/DD HH:MM:SS " and is written whole.
// Lines go to standard error until start-up switches them to the log file of this start.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace murvel::log {

// Writes one line (a line feed is added when the text lacks one).
void line(std::string_view text);

template <class... Args>
void printf(fmt::format_string<Args...> format, Args&&... args) {
  line(fmt::format(format, std::forward<Args>(args)...));
}

// A value that came from outside (a request, a command line) as it may be logged: control
// characters escaped and cut to `limit` bytes with a note of the length, so no peer can forge
// log lines or fill the disk.
std::string clip(std::string_view value, size_t limit = 300);

// Says yes at most once per interval, for lines that a flood of events would repeat.
class Throttle {
 public:
  explicit Throttle(std::chrono::steady_clock::duration interval) : interval_(interval) {}
  bool due();

 private:
  const std::chrono::steady_clock::duration interval_;
  std::atomic<std::chrono::steady_clock::rep> next_{0};
};

// Logs "text: error" when there is an error; nothing otherwise.
void logAnyError(const MaybeError& err, std::string_view text);

// Sends later lines to this descriptor (the log file); -1 goes back to standard error.
void toFile(int fd);

// Replaces the destination; tests use it to read what was logged. An empty function restores.
using Sink = std::function<void(std::string_view wholeLine)>;
void setSink(Sink sink);

// "YYYY/MM/DD HH:MM:SS " in local time.
std::string timestampPrefix();

}  // namespace murvel::log
