/*
 * Installs a log sink for the object's lifetime that keeps each message under a mutex, so other
 * threads can log while a test reads copies. The destructor sets the sink back to empty.
 */
#include "unit/log_capture.h"

#include "core/log.h"

namespace murvel::testing {

LogCapture::LogCapture() {
  log::setSink([this](std::string_view whole) {
    std::string text(whole);
    const size_t prefix = log::timestampPrefix().size();
    // The cut is by length: it drops as many leading characters as timestampPrefix() has at that
    // moment, and keeps shorter messages whole. Only one final line feed is removed.
    text = text.size() >= prefix ? text.substr(prefix) : text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(text));
  });
}

LogCapture::~LogCapture() { log::setSink({}); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::contains(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_) {
    if (l.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace murvel::testing
