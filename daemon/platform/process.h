// Starting and waiting for child processes. The daemon is multi-threaded, so everything the
// child needs is prepared before it starts, and the child makes only async-signal-safe calls.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace murvel::platform {

struct SpawnOptions {
  std::string path;               // the file to run
  std::vector<std::string> argv;  // argv[0] included
  // "NAME=value" entries; none means the daemon's own environment.
  std::optional<std::vector<std::string>> env;
  std::string dir;  // working directory; empty keeps the daemon's
  // Descriptors for the child's standard streams; -1 means the null device.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  // Start a new session with standard input as the controlling terminal.
  bool controllingTerminal = false;
  // A descriptor (above 2) that the child gets as its descriptor 3; -1 for none.
  int extraFd = -1;
  // Start a new session without a controlling terminal, so the child outlives nothing of ours.
  bool newSession = false;
};

// Starts the program. Children get default signal dispositions, an empty signal mask and no
// descriptor of the daemon beyond their three standard streams and extraFd.
Result<pid_t> spawn(const SpawnOptions& options);

// Waits for the child and returns its wait status word.
Result<int> waitFor(pid_t pid);

// Waits at most `limit` for the child; its wait status word, or none while it still runs.
Result<std::optional<int>> waitForAtMost(pid_t pid, std::chrono::milliseconds limit);

// The exit code of a status word: the exit status, or -1 when a signal ended the process.
int exitCodeOf(int status);

struct CapturedRun {
  std::string output;  // standard output
  int exitCode = 0;    // -1 when a signal ended it
};

// Runs the program to its end with standard input from the null device and standard output
// captured (standard error discarded unless stderrFd is set).
Result<CapturedRun> runCaptured(SpawnOptions options);

// runCaptured in two halves, so that several programs can run at once: a started program whose
// standard output is the pipe `output`.
struct CapturedChild {
  pid_t pid = -1;
  int output = -1;
};
Result<CapturedChild> startCaptured(SpawnOptions options);
// Reads the program's output to its end and waits for it.
Result<CapturedRun> finishCaptured(CapturedChild child);
// Kills a program whose result is not wanted and waits for it.
void abandonCaptured(CapturedChild child);

}  // namespace murvel::platform
