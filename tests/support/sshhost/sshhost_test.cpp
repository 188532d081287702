// The test host itself, with plain ssh and scp: it is another machine, reachable only with the
// key and host key made for it, and leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "sshhost/sshhost.h"

namespace murvel::e2e {
namespace {
namespace fs = std::filesystem;

// Client home under /tmp made with mkdtemp and removed recursively on destruction, with removal
// errors ignored through the error_code.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/murvel-client-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// Runs /usr/bin/ssh with the given arguments as the client of the given home, with a limit of
// 20000 passed to runAsClient.
CommandResult ssh(const std::string& home, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ssh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runAsClient(home, argv, 20000);
}

TEST(SshHost, CommandsRunOnTheOtherHost) {
  TempHome client;
  SshHost host("remotehost", client.path);
  auto marker = ssh(client.path, {"remotehost", "cat", SshHost::markerPath});
  ASSERT_TRUE(marker.ok()) << marker.err << host.sshdLog();
  EXPECT_EQ(marker.out, host.markerText());
  // The marker is absent on the test machine, so the cat above read it on the other host.
  EXPECT_FALSE(fs::exists(SshHost::markerPath));

  // The quoted string is one remote shell command, so $HOME expands on the host and the four
  // outputs come back as four lines.
  auto names = ssh(client.path, {"remotehost", "-C", "uname; hostname; echo $HOME; id -un"});
  ASSERT_TRUE(names.ok()) << names.err;
  EXPECT_EQ(names.out, "Linux\nremotehost\n" + accountHome() + "\n" + accountName() + "\n");
}

TEST(SshHost, ScpCopiesThroughTheSftpSubsystem) {
  TempHome client;
  SshHost host("remotehost", client.path);
  const std::string local = client.path + "/payload";
  // The temporary stream is flushed and closed at the end of this statement, before scp reads the
  // file.
  std::ofstream(local) << "copied across\n";
  auto copy = runAsClient(client.path, {"/usr/bin/scp", "-q", local, "remotehost:/tmp/payload"}, 20000);
  ASSERT_TRUE(copy.ok()) << copy.err << host.sshdLog();
  EXPECT_EQ(host.exec("cat /tmp/payload").out, "copied across\n");
  // The copy into the remote home lands in the host's own home folder.
  copy = runAsClient(client.path, {"/usr/bin/scp", "-q", local, "remotehost:payload"}, 20000);
  ASSERT_TRUE(copy.ok()) << copy.err;
  // host.home() is a path visible from the test machine, so the copy can be read here directly.
  std::ifstream in(host.home() + "/payload");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "copied across\n");
}

// Each client home is refused for its own reason, at once and without asking for anything.
TEST(SshHost, OnlyTheKnownKeysLogIn) {
  // what labels a failure, spoil changes the copied .ssh directory, and expected must appear in
  // ssh's stderr.
  struct Case {
    std::string what;
    std::function<void(const std::string& ssh)> spoil;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"another client key",
       [](const std::string& dir) {
         // The old key pair is replaced by a fresh one the host has never authorized.
         fs::remove(dir + "/id_ed25519");
         fs::remove(dir + "/id_ed25519.pub");
         runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/id_ed25519"});
       },
       "Permission denied (publickey)"},
      {"another host key",
       [](const std::string& dir) {
         runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/other_host"});
         std::ifstream in(dir + "/known_hosts");
         std::string names;
         in >> names;
         std::ifstream pub(dir + "/other_host.pub");
         std::string type, key;
         pub >> type >> key;
         std::ofstream(dir + "/known_hosts") << names << " " << type << " " << key << "\n";
       },
       "Host key verification failed"},
      {"no known host key", [](const std::string& dir) { fs::remove(dir + "/known_hosts"); },
       "Host key verification failed"},
  };
  TempHome client;
  SshHost host("remotehost", client.path);
  // This proves the untouched home works, so each failure below comes from its spoil alone.
  ASSERT_TRUE(ssh(client.path, {"remotehost", "true"}).ok()) << "the unspoilt home logs in";
  for (const auto& c : cases) {
    TempHome spoilt;
    // Each case starts from a fresh copy of the working .ssh, so spoils never add up.
    fs::copy(client.path + "/.ssh", spoilt.path + "/.ssh", fs::copy_options::recursive);
    c.spoil(spoilt.path + "/.ssh");
    auto r = ssh(spoilt.path, {"remotehost", "true"});
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.what << ": " << r.err;
  }
}

TEST(SshHost, AHostWithoutSshdRefusesConnections) {
  TempHome client;
  SshHost host("deadhost", client.path, SshHost::withoutSshd());
  auto r = ssh(client.path, {"deadhost", "true"});
  // 255 is the status ssh itself exits with on its own errors.
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Connection refused"), std::string::npos) << r.err;
}

TEST(SshHost, TwoHostsAtOnceAreEachTheirOwn) {
  TempHome client;
  SshHost one("remotehost", client.path);
  SshHost two("otherhost", client.path);
  EXPECT_NE(one.address(), two.address());
  for (const SshHost* host : {&one, &two}) {
    // Each host must show its own marker text and its own name.
    auto r = ssh(client.path, {host->name(), "cat " + std::string(SshHost::markerPath) + "; hostname"});
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.out, host->markerText() + host->name() + "\n");
  }
}

TEST(SshHost, StoppingLeavesNoProcessLinkOrFile) {
  TempHome client;
  std::vector<pid_t> pids;
  std::string home, address;
  {
    SshHost host("remotehost", client.path);
    home = host.home();
    // A program that outlives its ssh session, as a started daemon does.
    auto r = ssh(client.path, {"remotehost", "setsid sleep 1000 </dev/null >/dev/null 2>&1 &"});
    ASSERT_TRUE(r.ok()) << r.err;
    // Snapshot taken while the host is alive; it is checked after the destructor ran.
    pids = host.processes();
    ASSERT_GE(pids.size(), 2u);  // sshd and the sleep
  }
  // Signal 0 only tests for the process; ESRCH means it no longer exists.
  for (pid_t pid : pids) EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "process " << pid << " left";
  EXPECT_FALSE(fs::exists(home));
  auto links = runCommand({"ip", "-o", "link"});
  // No network link whose listing contains "mvh" may remain.
  EXPECT_EQ(links.out.find("mvh"), std::string::npos) << links.out;
}

}  // namespace
}  // namespace murvel::e2e
