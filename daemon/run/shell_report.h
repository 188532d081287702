// Where a shell line left its shell: the shell writes its directory to a pipe as it ends, and a
// cd in the line moves the terminal as it would in a terminal's own shell.
#pragma once

#include <string>

#include "session/session.h"

namespace murvel::run {

// A close-on-exec pipe whose write end the shell gets as its descriptor 3.
class DirectoryReport {
 public:
  DirectoryReport() = default;
  ~DirectoryReport();
  DirectoryReport(const DirectoryReport&) = delete;
  DirectoryReport& operator=(const DirectoryReport&) = delete;

  bool open();
  int writeEnd() const { return fds_[1]; }
  // What the shell wrote, read without waiting once it has ended (its children do not hold
  // the pipe); empty when it wrote nothing.
  std::string take();

 private:
  int fds_[2] = {-1, -1};
};

// Moves the terminal to the reported directory when it is one and differs from where the line
// started; returns whether it moved.
bool followShell(session::TerminalSession& session, const std::string& startDir, const std::string& reported);

}  // namespace murvel::run
