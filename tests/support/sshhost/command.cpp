/*
 * Runs helper programs to completion. runCommand forks, points the child's stdin at /dev/null and
 * its stdout and stderr at two pipes, then polls both until each reaches end of file or the
 * deadline passes. On timeout it kills the child, and it reaps the child in every case.
 * runAsClient runs a command in a mount namespace of its own, with the client home bound over the
 * account home.
 */
#include "sshhost/command.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace murvel::e2e {

namespace {

int waitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A signal death maps to 128 plus the signal number, so SIGKILL gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string shellQuote(const std::string& word) {
  std::string out = "'";
  // Each quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string accountHome() {
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "/root";
}

std::string accountName() {
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_name ? pw->pw_name : "root";
}

CommandResult runCommand(const std::vector<std::string>& argv, int timeoutMs) {
  CommandResult result;
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the exec'd program, while the dup2 copies lose the flag
  // and stay open as fds 1 and 2.
  if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]), close(out[1]);
    return result;
  }
  std::vector<char*> args;
  // Built before fork, so the child only duplicates descriptors and execs.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    setsid();  // no controlling terminal: ssh must never ask for anything
    execvp(args[0], args.data());
    // Reached only when exec failed, so the caller sees status 127.
    _exit(127);
  }
  // The parent drops its write ends so that end of file arrives once the child, and anything that
  // inherited the pipes, closes them.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]), close(err[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int openPipes = 2;
  bool timedOut = false;
  while (openPipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --openPipes;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (timedOut) kill(pid, SIGKILL);
  const int status = waitStatus(pid);
  result.status = timedOut ? -1 : status;
  return result;
}

CommandResult runAsClient(const std::string& clientHome, const std::vector<std::string>& argv, int timeoutMs) {
  std::vector<std::string> full = {"unshare", "--mount", "--", "sh", "-c",
                                   "mount --bind " + shellQuote(clientHome) + " " + shellQuote(accountHome()) +
                                       " && cd / && exec \"$@\"",
                                   "sh"};
  // The trailing "sh" becomes the script's $0, so argv becomes "$@": for {"ssh", "h"} the script
  // ends in exec ssh h.
  full.insert(full.end(), argv.begin(), argv.end());
  return runCommand(full, timeoutMs);
}

}  // namespace murvel::e2e
