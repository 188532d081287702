// A second host for tests: an OpenSSH server in network, mount, pid and host-name namespaces of
// its own, joined to the test's network namespace by a veth pair. It has a throwaway home bound
// over the account's home, a private /tmp holding a marker file, and accepts only the key that
// it makes in the client's home, where ~/.ssh/config maps its name to its address and
// ~/.ssh/known_hosts holds its host key. Everything in it is stopped when the object dies.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "sshhost/command.h"

namespace murvel::e2e {

struct SshHostOptions {
  // false: the host answers on its address but runs no sshd (connections are refused).
  bool sshd = true;
  // Files in the remote home, relative path to content.
  std::map<std::string, std::string> homeFiles;
};

class SshHost {
 public:
  static SshHostOptions withoutSshd() {
    SshHostOptions options;
    options.sshd = false;
    return options;
  }

  // Starts the host known as `name` to ssh run with `clientHome` as its home. Only inside a
  // private network namespace (tests/e2e/in-namespace); throws elsewhere or on failure.
  SshHost(std::string name, std::string clientHome, SshHostOptions options = {});
  ~SshHost();
  SshHost(const SshHost&) = delete;
  SshHost& operator=(const SshHost&) = delete;

  const std::string& name() const { return name_; }
  const std::string& address() const { return address_; }
  // The remote home as the test reaches it (the remote host sees it as the account's home).
  const std::string& home() const { return home_; }

  // The file only this host has, and its content.
  static constexpr const char* markerPath = "/tmp/remote-marker";
  std::string markerText() const { return "only on " + name_ + "\n"; }

  // Runs a shell command inside the host's namespaces, as root there.
  CommandResult exec(const std::string& shellCommand, int timeoutMs = 10000) const;
  // The pids (as this process sees them) of every process in the host.
  std::vector<pid_t> processes() const;
  std::string sshdLog() const;

 private:
  void makeClientFiles(const std::string& hostKey);
  void start(bool sshd);
  void stop();

  std::string name_, clientHome_, root_, home_, address_, link_;
  pid_t init_ = -1;
};

// Tells whether this process runs in a network namespace of its own (not the machine's).
bool inPrivateNetwork();

}  // namespace murvel::e2e
