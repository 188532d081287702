/*
 * Starts programs with vfork and execve and reports a failed chdir, exec or terminal setup through
 * a close-on-exec pipe. spawn builds argv and envp before forking, because the child may use only
 * async-signal-safe calls. execChild resets signals, wires descriptors and execs, and the parent
 * reads the pipe, which closes empty when exec succeeds. startCaptured is followed by
 * finishCaptured or abandonCaptured, and runCaptured does both.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include <fmt/format.h>

#include "platform/errno_text.h"

extern char** environ;

namespace murvel::platform {
namespace {

// What the child reports through the status pipe when it cannot exec.
struct ChildFailure {
  // childError turns these stage numbers into messages; any value but 0 or 1 reads as terminal
  // setup.
  int stage;  // 0 chdir, 1 exec, 2 terminal setup
  int error;
};

// The pointers point into strings, which must outlive them and stay unchanged; the trailing null
// ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// errno is copied before write can change it; _exit skips the atexit handlers and stdio flushing
// that would otherwise run in memory shared with the parent.
[[noreturn]] void failChild(int statusFd, int stage) {
  ChildFailure failure{stage, errno};
  ssize_t ignored = ::write(statusFd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void execChild(const SpawnOptions& o, int nullFd, int statusFd, char* const* argv,
                            char* const* envp) {
  sigset_t all;
  sigemptyset(&all);
  // The signal mask and handlers inherited from the daemon go back to their defaults before exec.
  sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);

  // A stream that is not set goes to /dev/null rather than being left closed.
  int in = o.stdinFd >= 0 ? o.stdinFd : nullFd;
  int out = o.stdoutFd >= 0 ? o.stdoutFd : nullFd;
  int err = o.stderrFd >= 0 ? o.stderrFd : nullFd;
  // A controlling terminal needs a new session, so setsid runs exactly once in either case;
  // TIOCSCTTY then makes stdin's terminal the controlling terminal of that session.
  if (o.newSession && !o.controllingTerminal && setsid() < 0) failChild(statusFd, 2);
  if (o.controllingTerminal) {
    if (setsid() < 0) failChild(statusFd, 2);
    if (ioctl(in, TIOCSCTTY, 0) < 0) failChild(statusFd, 2);
  }
  // Move the status pipe out of the way of the descriptors the child is given first.
  if (statusFd <= 3) {
    // If the pipe were 2, for example, dup2(err, 2) would replace it and a later failure could not
    // be reported.
    statusFd = fcntl(statusFd, F_DUPFD_CLOEXEC, 4);
  }
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) failChild(statusFd, 2);
  // Descriptor 3 survives the closing below only when extraFd is given to the child there.
  int firstClosed = 3;
  if (o.extraFd >= 0) {
    // dup2 onto itself would keep the close-on-exec flag.
    int given = o.extraFd == 3 ? fcntl(3, F_SETFD, 0) : dup2(o.extraFd, 3);
    if (given < 0) failChild(statusFd, 2);
    firstClosed = 4;
  }
  if (!o.dir.empty() && chdir(o.dir.c_str()) < 0) failChild(statusFd, 0);
  // Everything else except the status pipe (close-on-exec) goes.
  for (int fd = firstClosed; fd < statusFd; ++fd) close(fd);
  // Descriptors from firstClosed up to the status pipe are closed one by one and those above it by
  // close_range, so only the pipe stays open, and exec then closes it.
  syscall(SYS_close_range, statusFd + 1, ~0U, 0);
  // execve returns only on failure.
  execve(o.path.c_str(), argv, envp);
  failChild(statusFd, 1);
}

Error childError(const SpawnOptions& o, const ChildFailure& f) {
  std::string reason = errnoText(f.error);
  switch (f.stage) {
    case 0: return Error(fmt::format("chdir {}: {}", o.dir, reason));
    case 1: return Error(fmt::format("fork/exec {}: {}", o.path, reason));
    default: return Error(fmt::format("terminal setup for {}: {}", o.path, reason));
  }
}

}  // namespace

// With no env, the parent's environ is passed unchanged.
Result<pid_t> spawn(const SpawnOptions& options) {
  std::vector<std::string> argvStrings = options.argv;
  // An empty argv falls back to the path as argv[0].
  if (argvStrings.empty()) argvStrings.push_back(options.path);
  std::vector<std::string> envStrings;
  std::vector<char*> argv = pointers(argvStrings);
  std::vector<char*> envp;
  if (options.env) {
    envStrings = *options.env;
    envp = pointers(envStrings);
  }
  // /dev/null and both pipe ends are close-on-exec, so the program keeps only what dup2 gave it.
  int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nullFd < 0) return Error(fmt::format("open /dev/null: {}", errnoText(errno)));
  int status[2];
  if (pipe2(status, O_CLOEXEC) < 0) {
    int e = errno;
    close(nullFd);
    return Error(fmt::format("pipe: {}", errnoText(e)));
  }
  // vfork: the child shares the daemon's memory until it execs, so starting a program costs the
  // same however large the daemon has grown. The child writes no memory of the parent's; the
  // calling thread waits meanwhile.
  pid_t pid = vfork();
  if (pid == 0) {
    execChild(options, nullFd, status[1], argv.data(), options.env ? envp.data() : environ);
  }
  // Saved before close can change errno.
  int forkErrno = errno;
  // The parent closes its write end, so read sees end of file once exec closes the child's copy.
  close(status[1]);
  close(nullFd);
  if (pid < 0) {
    close(status[0]);
    return Error(fmt::format("fork/exec {}: {}", options.path, errnoText(forkErrno)));
  }
  ChildFailure failure{};
  ssize_t n;
  // A full ChildFailure means the child failed and exited, so it is reaped here; zero bytes means
  // exec succeeded.
  do {
    n = ::read(status[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  close(status[0]);
  if (n == sizeof failure) {
    int ignored;
    waitpid(pid, &ignored, 0);
    return childError(options, failure);
  }
  return pid;
}

Result<int> waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error(fmt::format("wait: {}", errnoText(errno)));
  }
  return status;
}

Result<std::optional<int>> waitForAtMost(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The pause doubles from 1 ms up to a cap of 50 ms: 1, 2, 4, 8, 16, 32, then 50.
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return std::optional<int>(status);
    if (got < 0 && errno != EINTR) return Error(fmt::format("wait: {}", errnoText(errno)));
    // No value when the deadline passes with the child still running; it is neither killed nor
    // reaped.
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<int>();
    std::this_thread::sleep_for(pause);
  }
}

// A child ended by a signal gives -1.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

Result<CapturedChild> startCaptured(SpawnOptions options) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) < 0) return Error(fmt::format("pipe: {}", errnoText(errno)));
  // stdin goes to /dev/null. Because the parent closes its write end after spawn, reading ends
  // when every holder of the child's stdout has closed it.
  options.stdinFd = -1;
  options.stdoutFd = out[1];
  auto pid = spawn(options);
  close(out[1]);
  if (!pid) {
    close(out[0]);
    return pid.error();
  }
  return CapturedChild{*pid, out[0]};
}

Result<CapturedRun> finishCaptured(CapturedChild child) {
  CapturedRun run;
  char buf[4096];
  for (;;) {
    // Reads until end of file and retries on EINTR; any other error stops the reading and keeps
    // what has been gathered.
    ssize_t n = ::read(child.output, buf, sizeof buf);
    if (n > 0) {
      run.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(child.output);
  auto status = waitFor(child.pid);
  if (!status) return status.error();
  run.exitCode = exitCodeOf(*status);
  return run;
}

// SIGKILL ends the child whatever it is doing, so the following wait reaps it without blocking for
// long; its result is ignored.
void abandonCaptured(CapturedChild child) {
  close(child.output);
  ::kill(child.pid, SIGKILL);
  (void)waitFor(child.pid);
}

Result<CapturedRun> runCaptured(SpawnOptions options) {
  auto child = startCaptured(std::move(options));
  if (!child) return child.error();
  return finishCaptured(*child);
}

}  // namespace murvel::platform
