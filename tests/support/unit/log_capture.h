// Collects what the daemon logs while it is alive, for assertions on log lines.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace murvel::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines without their time prefix and final line feed.
  std::vector<std::string> lines() const;
  bool contains(std::string_view fragment) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace murvel::testing
