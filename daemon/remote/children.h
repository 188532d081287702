// The ssh and scp children of connect: their command lines, and running them without input,
// in a session of their own, so that a host asking for a password fails instead of waiting.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/process.h"

namespace murvel::remote {

inline constexpr const char* kSsh = "/usr/bin/ssh";
inline constexpr const char* kScp = "/usr/bin/scp";

// Refuses a host word that ssh or scp could read as something else than a host.
MaybeError checkHost(const std::string& host);

// ssh with the host and the remote command line, after the options that keep it from asking.
std::vector<std::string> sshArgv(const std::string& host, const std::vector<std::string>& before,
                                 const std::vector<std::string>& remoteCommand);
std::vector<std::string> scpArgv(const std::string& localPath, const std::string& host,
                                 const std::string& remotePath);

// A text as one word for the remote user's shell.
std::string shellQuote(const std::string& text);

// Runs the program to its end, giving it `limit`; standard output captured, standard error
// discarded. A child still running at the limit is killed and the run fails.
Result<platform::CapturedRun> runLimited(std::vector<std::string> argv, std::chrono::milliseconds limit);

// A child that runs beside the daemon until stopped.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept;
  ~Child() { stop(); }

  // Starts argv[0] with no input; its output goes to `outFd` and `errFd` (-1: the null device).
  static Result<Child> start(std::vector<std::string> argv, int outFd = -1, int errFd = -1);

  pid_t pid() const { return pid_; }
  // Its wait status once it has ended by itself (reaping it), none while it runs.
  std::optional<int> ended();
  // Leaves a child that was reaped elsewhere.
  void forget() { pid_ = -1; }
  // Ends it (SIGTERM, then SIGKILL after a grace) and reaps it; nothing when it ended already.
  void stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace murvel::remote
