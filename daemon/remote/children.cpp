/*
 * Builds ssh and scp command lines that cannot prompt, refuses host words they could misread,
 * quotes text for the remote shell, and runs the programs as children. Every child is spawned
 * through childOptions as the leader of a new session, so a signal sent to the negative pid
 * reaches whatever it started. runLimited captures standard output through a pipe and bounds both
 * the reading and the reaping by the limit. It holds the process in a Child so that an early
 * return stops it. Child owns one pid, -1 when empty, and clears it once the process is reaped so
 * it is never signalled again.
 */
#include "remote/children.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/errno_text.h"

namespace murvel::remote {
namespace {

using Clock = std::chrono::steady_clock;

// No prompt for a password or a host key, and a host that does not answer fails in seconds.
const std::vector<std::string> kQuietOptions = {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10"};

platform::SpawnOptions childOptions(std::vector<std::string> argv) {
  platform::SpawnOptions options;
  // argv.at(0) throws on an empty argv; the first word is the program's path, so callers pass
  // absolute paths such as kSsh.
  options.path = argv.at(0);
  options.argv = std::move(argv);
  options.newSession = true;
  return options;
}

// Reads the pipe until it closes or the deadline passes; false on the deadline.
bool readUntil(int fd, std::string& out, Clock::time_point deadline) {
  char buf[4096];
  for (;;) {
    // The time left is computed again on each pass, so retries after EINTR do not stretch the
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    struct pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A poll timeout (0) or an error other than EINTR ends the wait as a missed deadline.
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // read returns 0 once no process holds a write end, which counts as the child being done
    // writing.
    if (n <= 0) return true;
    // Bounded: these children answer a word or nothing.
    if (out.size() < (1u << 20)) out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

MaybeError checkHost(const std::string& host) {
  if (host.empty()) return Error("invalid host: empty");
  if (host[0] == '-') return Error("invalid host: " + host + " (begins with -)");
  for (unsigned char c : host) {
    // Bytes below 0x20 and DEL are refused; spaces and other printable text pass, as the test's
    // "two words" shows.
    if (c < 0x20 || c == 0x7f) return Error("invalid host: control character in the name");
  }
  return std::nullopt;
}

std::vector<std::string> sshArgv(const std::string& host, const std::vector<std::string>& before,
                                 const std::vector<std::string>& remoteCommand) {
  // Order: program, the no-prompt options, the caller's options, then "--", the host and the
  // remote command words.
  std::vector<std::string> argv{kSsh};
  argv.insert(argv.end(), kQuietOptions.begin(), kQuietOptions.end());
  argv.insert(argv.end(), before.begin(), before.end());
  // After "--" the host is never read as an option.
  argv.push_back("--");
  argv.push_back(host);
  argv.insert(argv.end(), remoteCommand.begin(), remoteCommand.end());
  return argv;
}

std::vector<std::string> scpArgv(const std::string& localPath, const std::string& host,
                                 const std::string& remotePath) {
  std::vector<std::string> argv{kScp};
  argv.insert(argv.end(), kQuietOptions.begin(), kQuietOptions.end());
  // The target is "host:path", e.g. "h:.murvel/bin/x"; "--" keeps a local path that begins with
  // "-" from being read as an option.
  argv.insert(argv.end(), {"-q", "--", localPath, host + ":" + remotePath});
  return argv;
}

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Each quote closes the quoted run, adds an escaped quote and reopens it, so "it's" becomes
      // 'it'\''s' and the empty text becomes ''.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

Result<platform::CapturedRun> runLimited(std::vector<std::string> argv, std::chrono::milliseconds limit) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) < 0) return Error(fmt::format("pipe: {}", platform::errnoText(errno)));
  auto options = childOptions(std::move(argv));
  options.stdoutFd = out[1];
  auto started = platform::spawn(options);
  ::close(out[1]);
  // The parent's write end was closed just above because the read end only reaches end of file
  // once no process holds a write end, this one included.
  if (!started) {
    ::close(out[0]);
    return started.error();
  }
  // Held from here so that a failure below stops and reaps the child through the destructor.
  Child child(*started);
  platform::CapturedRun run;
  bool closed = readUntil(out[0], run.output, Clock::now() + limit);
  ::close(out[0]);
  // limit.count() / 1000 gives whole seconds, e.g. 60000 ms prints 60.
  if (!closed) return Error(fmt::format("{} gave no answer within {} s", options.path, limit.count() / 1000));
  // Reaping gets the same limit again, so a run can take up to twice the limit before it fails.
  auto status = platform::waitForAtMost(child.pid(), limit);
  if (!status) return status.error();
  if (!*status) return Error(fmt::format("{} did not end within {} s", options.path, limit.count() / 1000));
  child.forget();  // reaped
  // The wait status becomes the exit code, e.g. 3 for "exit 3".
  run.exitCode = platform::exitCodeOf(**status);
  return run;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The current child is stopped before this object takes the other's pid, which leaves the
    // other empty.
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

Result<Child> Child::start(std::vector<std::string> argv, int outFd, int errFd) {
  auto options = childOptions(std::move(argv));
  options.stdoutFd = outFd;
  options.stderrFd = errFd;
  auto pid = platform::spawn(options);
  if (!pid) return pid.error();
  return Child(*pid);
}

std::optional<int> Child::ended() {
  if (pid_ < 0) return std::nullopt;
  // A zero wait only polls; an error and a child that has not ended both read as still running.
  auto status = platform::waitForAtMost(pid_, std::chrono::milliseconds(0));
  if (!status || !*status) return std::nullopt;
  // Cleared once reaped, so stop and the destructor do nothing more for it.
  pid_ = -1;
  return **status;
}

void Child::stop() {
  if (pid_ < 0) return;
  // Each child leads its own session, so this reaches anything it started too.
  ::kill(-pid_, SIGTERM);
  // Two seconds of grace after SIGTERM; if the child is still running, the group gets SIGKILL and
  // is waited for without a limit.
  auto status = platform::waitForAtMost(pid_, std::chrono::seconds(2));
  if (status && !*status) {
    ::kill(-pid_, SIGKILL);
    (void)platform::waitFor(pid_);
  }
  pid_ = -1;
}

}  // namespace murvel::remote
