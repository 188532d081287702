// The built murveld, started for one test with a throwaway home directory (bound over the
// account's home in a mount namespace of its own) and stopped when the object dies.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace murvel::e2e {

struct DaemonOptions {
  // Files to create in the home directory before start, relative path to content.
  std::map<std::string, std::string> homeFiles;
  // Files bound over system files for this daemon, such as "/etc/environment".
  std::map<std::string, std::string> systemFiles;
  // Permission bits set on home files or directories (relative paths) before start.
  std::map<std::string, unsigned> homeModes;
  // The daemon's limit of open files (soft and hard); 0 keeps the inherited one.
  unsigned long openFileLimit = 0;
  // Variables set in the daemon's environment, such as SSL_CERT_FILE.
  std::map<std::string, std::string> env;
  bool waitUntilServing = true;
};

class Daemon {
 public:
  explicit Daemon(DaemonOptions options = {});
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // The home directory as the daemon sees it, and where the test finds the same files.
  const std::string& home() const { return daemonHome_; }
  std::string hostPath(const std::string& daemonPath) const;
  const std::string& hostHome() const { return hostHome_; }

  pid_t pid() const { return pid_; }

  // Waits for the process to end; returns its exit status, or -1 on timeout.
  int waitExit(int timeoutMs);
  bool running();
  void stop();

  std::string stdoutText() const;
  std::string stderrText() const;
  // The log file of this start (the only .log file in ~/.murvel).
  std::string logText() const;
  bool waitForLog(const std::string& fragment, int timeoutMs) const;

 private:
  std::string root_;      // temp dir holding home/ and the captured streams
  std::string hostHome_;  // root_/home
  std::string daemonHome_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

// Polls /ping until it answers or the time is up.
bool waitForPing(int timeoutMs);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace murvel::e2e
