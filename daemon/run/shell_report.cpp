/*
 * Implements the pipe through which a shell line reports the directory it ended in, and the step
 * that moves the terminal there.
 */
#include "run/shell_report.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/log.h"
#include "run/paths.h"
#include "run/runner.h"

namespace murvel::run {

// A path is at most a few KiB; anything longer is no directory.
constexpr size_t kLongestReport = 65536;

DirectoryReport::~DirectoryReport() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

// Non-blocking lets take return at once when nothing was written, instead of waiting on the write
// end this object still holds open.
bool DirectoryReport::open() { return ::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) == 0; }

std::string DirectoryReport::take() {
  std::string out;
  char buf[4096];
  while (out.size() <= kLongestReport) {
    ssize_t n = ::read(fds_[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  // A report past 65536 bytes is discarded whole, e.g. 70000 bytes yields an empty string.
  return out.size() > kLongestReport ? std::string() : out;
}

bool followShell(session::TerminalSession& session, const std::string& startDir, const std::string& reported) {
  // Relative paths, and a report naming the starting directory once both are cleaned, leave the
  // terminal where it is.
  if (reported.empty() || reported[0] != '/' || cleanPath(reported) == cleanPath(startDir)) return false;
  if (!dirExists(reported)) return false;
  session.setDir(reported);
  log::printf("{}the shell moved the terminal to {}", kLogTag, reported);
  return true;
}

}  // namespace murvel::run
