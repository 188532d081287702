// connect against real hosts: sshd on a second (and third) network namespace, reached by the
// daemon's own ssh with the keys made in its throwaway home. Each suite starts one daemon and its
// hosts once; each test connects a fresh terminal and brings it home again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <tuple>

#include "e2e/daemon.h"
#include "e2e/eventually.h"
#include "e2e/process_state.h"
#include "e2e/session_messages.h"
#include "e2e/terminal.h"
#include "sshhost/sshhost.h"

namespace murvel::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kConnectMs = 60000;
constexpr const char* kHostColor = "#FFC273";

std::string withoutCR(std::string text) {
  std::erase(text, '\r');
  return text;
}

Line line(const std::string& cmd, std::vector<std::string> argv) { return {cmd, std::move(argv)}; }

// What a finished line printed, carriage returns dropped; fails the test when it did not finish.
std::string outputOf(Terminal& term, Watcher& watcher, const Line& l, int timeoutMs = 15000) {
  auto finish = term.runToFinish(watcher, l, timeoutMs);
  EXPECT_TRUE(finish.is_object()) << "no cmdFinish for " << l.cmd;
  return finish.is_object() ? withoutCR(finish["prev"]["output"].get<std::string>()) : "";
}

json connect(Terminal& term, Watcher& watcher, const std::string& host) {
  return term.runToFinish(watcher, line("connect " + host, {"connect", host}), kConnectMs);
}

bool hasHostSegment(const json& prompt, const std::string& host) {
  for (const auto& e : prompt) {
    if (e.value("value", "") == host && e.value("bg", "") == kHostColor) return true;
  }
  return false;
}

// The rows of the daemon's command history: command, directory, host name.
std::vector<std::tuple<std::string, std::string, std::string>> historyOf(const Daemon& daemon) {
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  sqlite3* db = nullptr;
  const std::string path = daemon.hostHome() + "/.murvel/data.db";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT command, workingdir, hostname FROM command_history ORDER BY id", -1, &st, nullptr);
  auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)) ?: ""); };
  while (st && sqlite3_step(st) == SQLITE_ROW) rows.emplace_back(text(0), text(1), text(2));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Processes of the host whose program is the daemon's build (copied under a name of its own).
std::vector<pid_t> remoteDaemons(const SshHost& host) {
  std::vector<pid_t> out;
  for (pid_t pid : host.processes()) {
    if (fs::path(programOf(pid)).filename().string().rfind("tarnwickd-linux", 0) == 0) out.push_back(pid);
  }
  return out;
}

// Programs the daemon runs for connect (ssh, scp) that are still alive.
std::vector<std::string> sshChildren(const Daemon& daemon) {
  std::vector<std::string> out;
  for (pid_t pid : childrenOf(daemon.pid())) {
    const std::string program = programOf(pid);
    if (program.find("ssh") != std::string::npos || program.find("scp") != std::string::npos) out.push_back(program);
  }
  return out;
}

class Remote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    daemon_ = std::make_unique<Daemon>(withSystemPath());
    host_ = std::make_unique<SshHost>("remotehost", daemon_->hostHome());
  }
  static void TearDownTestSuite() {
    host_.reset();
    daemon_.reset();
  }

  // Exits a connected terminal and checks it came home.
  static void exitRemote(Terminal& term, Watcher& watcher) {
    auto finish = term.runToFinish(watcher, line("exit", {"exit"}));
    ASSERT_TRUE(finish.is_object());
    EXPECT_EQ(finish["prev"]["output"], "closed connection");
  }

  static std::unique_ptr<Daemon> daemon_;
  static std::unique_ptr<SshHost> host_;
};
std::unique_ptr<Daemon> Remote::daemon_;
std::unique_ptr<SshHost> Remote::host_;

TEST_F(Remote, ConnectWorksOnTheRemoteHostUntilExit) {
  Terminal term;
  Watcher watcher(term.termID);
  const std::string localNext = term.nextExecID;
  const std::string connectID = term.nextExecID;

  auto finish = connect(term, watcher, "remotehost");
  ASSERT_TRUE(finish.is_object()) << daemon_->logText();
  EXPECT_EQ(finish["prev"]["output"], "connected to remotehost") << daemon_->logText();
  EXPECT_TRUE(hasHostSegment(finish["prompt"], "remotehost")) << finish["prompt"];
  // The next line carries the remote terminal's execution id, not the local session's.
  const std::string remoteNext = finish["nextExecID"];
  EXPECT_TRUE(isUUID(remoteNext));
  EXPECT_NE(remoteNext, localNext);
  EXPECT_NE(remoteNext, term.view()["terminalMetadata"].value("nextExecID", ""));
  EXPECT_EQ(typesOf(messagesFor(watcher, connectID)), (std::vector<std::string>{"cmdStart", "cmdUpdate", "cmdFinish"}));

  EXPECT_EQ(outputOf(term, watcher, line("cat /tmp/remote-marker", {"cat", "/tmp/remote-marker"})), host_->markerText());
  EXPECT_EQ(outputOf(term, watcher, line("hostname", {"hostname"})), "remotehost\n");

  // The local history holds the remote line with where it ran.
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& [cmd, dir, hostname] : historyOf(*daemon_)) {
          if (cmd == "cat /tmp/remote-marker" && dir == accountHome() && hostname == "remotehost") return true;
        }
        return false;
      },
      5000));

  // cd changes the remote terminal's directory.
  EXPECT_EQ(outputOf(term, watcher, line("cd /tmp", {"cd", "/tmp"})), "");
  EXPECT_EQ(outputOf(term, watcher, line("pwd", {"pwd"})), "/tmp\n");
  EXPECT_EQ(outputOf(term, watcher, line("cat remote-marker", {"cat", "remote-marker"})), host_->markerText());

  // exit brings the terminal home: an "exit" execution printing "closed connection", the local
  // prompt and the local next execution id.
  const std::string exitID = term.nextExecID;
  auto done = term.runToFinish(watcher, line("exit", {"exit"}));
  ASSERT_TRUE(done.is_object());
  auto messages = messagesFor(watcher, exitID);
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front()["type"], "cmdStart");
  EXPECT_EQ(messages.front()["cmd"], "exit");
  bool closed = false;
  for (const auto& m : messages) closed |= m.value("type", "") == "cmdUpdate" && m.value("all", "") == "closed connection";
  EXPECT_TRUE(closed);
  EXPECT_EQ(done["prev"]["output"], "closed connection");
  EXPECT_FALSE(hasHostSegment(done["prompt"], "remotehost")) << done["prompt"];
  EXPECT_EQ(done["nextExecID"], term.view()["terminalMetadata"]["nextExecID"]);
  for (const auto& m : watcher.messages()) EXPECT_NE(m.value("type", ""), "exitSession");
  // The tunnel and the ssh that started the remote daemon end with the connection.
  EXPECT_TRUE(eventually([&] { return sshChildren(*daemon_).empty(); }, 5000))
      << ::testing::PrintToString(sshChildren(*daemon_));

  // Home again: the marker is not here.
  auto local = term.runToFinish(watcher, line("cat /tmp/remote-marker", {"cat", "/tmp/remote-marker"}));
  ASSERT_TRUE(local.is_object());
  EXPECT_NE(withoutCR(local["prev"]["output"]).find("No such file"), std::string::npos);
}

TEST_F(Remote, ControlCStopsARemoteProgram) {
  Terminal term;
  Watcher watcher(term.termID);
  ASSERT_EQ(connect(term, watcher, "remotehost")["prev"]["output"], "connected to remotehost");
  const std::string execID = term.nextExecID;
  ASSERT_EQ(term.run(line("sleep 100", {"sleep", "100"})).status, 200);
  ASSERT_TRUE(watcher.waitForType("cmdStart", execID).is_object());
  // The interrupt reaches the remote program through its pseudo-terminal.
  auto res = postJSON("/1/rawInput", {{"termID", term.termID}, {"execID", execID}, {"input", "\x03"}});
  EXPECT_EQ(res.status, 200) << res.body;
  auto finish = watcher.waitForType("cmdFinish", execID, 10000);
  ASSERT_TRUE(finish.is_object()) << "sleep 100 went on after Control-C";
  term.nextExecID = finish["nextExecID"];
  exitRemote(term, watcher);
}

TEST_F(Remote, ASecondConnectCopiesNothing) {
  auto builds = [&] {
    std::vector<std::pair<std::string, std::pair<ino_t, long>>> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(host_->home() + "/.murvel", ec)) {
      struct stat st {};
      if (e.is_regular_file() && e.path().filename().string().rfind("tarnwickd-linux", 0) == 0 &&
          stat(e.path().c_str(), &st) == 0) {
        out.push_back({e.path(), {st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000L}});
      }
    }
    return out;
  };
  Terminal term;
  Watcher watcher(term.termID);
  ASSERT_EQ(connect(term, watcher, "remotehost")["prev"]["output"], "connected to remotehost") << daemon_->logText();
  const auto before = builds();
  ASSERT_EQ(before.size(), 1u) << "one copy of the build on the host";
  exitRemote(term, watcher);
  // Connecting again finds the build there: the same file, not written again, nothing beside it.
  Terminal again;
  Watcher againWatcher(again.termID);
  ASSERT_EQ(connect(again, againWatcher, "remotehost")["prev"]["output"], "connected to remotehost");
  EXPECT_EQ(builds(), before);
  exitRemote(again, againWatcher);
}

TEST_F(Remote, ALostRemoteDaemonBringsTheTerminalHome) {
  Terminal term;
  Watcher watcher(term.termID);
  const std::string connectID = term.nextExecID;
  ASSERT_EQ(connect(term, watcher, "remotehost")["prev"]["output"], "connected to remotehost");
  const size_t seen = watcher.count();
  auto daemons = remoteDaemons(*host_);
  ASSERT_FALSE(daemons.empty());
  for (pid_t pid : daemons) kill(pid, SIGKILL);

  auto lost = watcher.waitFor(
      [](const json& m) { return m.value("type", "") == "cmdFinish" && m["prev"].value("output", "") == "lost connection to remotehost"; },
      15000, seen);
  ASSERT_TRUE(lost.is_object()) << daemon_->logText();
  EXPECT_FALSE(hasHostSegment(lost["prompt"], "remotehost"));
  term.nextExecID = lost["nextExecID"];
  // The terminal is local again and takes the next line.
  auto local = term.runToFinish(watcher, line("cat /tmp/remote-marker", {"cat", "/tmp/remote-marker"}));
  ASSERT_TRUE(local.is_object());
  EXPECT_NE(withoutCR(local["prev"]["output"]).find("No such file"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return sshChildren(*daemon_).empty(); }, 5000)) << ::testing::PrintToString(sshChildren(*daemon_));
}

TEST_F(Remote, ConnectTakesExactlyOneHost) {
  for (const auto& argv : std::vector<std::vector<std::string>>{{"connect"}, {"connect", "remotehost", "extra"}}) {
    Terminal term;
    Watcher watcher(term.termID);
    const std::string log = host_->sshdLog();
    std::string cmd;
    for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
    EXPECT_EQ(outputOf(term, watcher, line(cmd, argv)),
              "connect expects 1 argument(s), got " + std::to_string(argv.size() - 1));
    EXPECT_EQ(host_->sshdLog(), log) << "connect reached the host";
    EXPECT_TRUE(sshChildren(*daemon_).empty());
  }
}

// Words that are no host of ours: each ends with a message, reaches no host, runs nothing there
// and leaves the terminal local and working.
TEST_F(Remote, BadHostWordsEndCleanly) {
  const std::string planted = "/tmp/murvel-connect-planted";
  struct Case {
    std::string host;
    std::string expected;  // empty: any message but success
  };
  const std::vector<Case> cases = {
      {"remote host", "failed to determine remote host OS"},
      {"nosuchhost", "failed to determine remote host OS"},
      {"-oProxyCommand=touch " + planted, ""},
      {"-V", ""},
  };
  for (const auto& c : cases) {
    Terminal term;
    Watcher watcher(term.termID);
    const std::string log = host_->sshdLog();
    const std::string out = outputOf(term, watcher, line("connect " + c.host, {"connect", c.host}), kConnectMs);
    if (c.expected.empty()) {
      EXPECT_FALSE(out.empty()) << c.host;
      EXPECT_EQ(out.rfind("connected to", 0), std::string::npos) << c.host << ": " << out;
    } else {
      EXPECT_EQ(out, c.expected) << c.host;
    }
    EXPECT_FALSE(fs::exists(planted)) << c.host;
    EXPECT_EQ(host_->sshdLog(), log) << c.host << " reached the host";
    EXPECT_EQ(outputOf(term, watcher, line("echo home", {"echo", "home"})), "home\n") << c.host;
    EXPECT_TRUE(eventually([&] { return sshChildren(*daemon_).empty(); }, 5000)) << c.host;
  }
  std::error_code ec;
  fs::remove(planted, ec);
}

TEST_F(Remote, AHostWithoutSshdIsReported) {
  SshHost dead("deadhost", daemon_->hostHome(), SshHost::withoutSshd());
  Terminal term;
  Watcher watcher(term.termID);
  EXPECT_EQ(outputOf(term, watcher, line("connect deadhost", {"connect", "deadhost"}), kConnectMs),
            "failed to determine remote host OS");
  EXPECT_EQ(outputOf(term, watcher, line("echo home", {"echo", "home"})), "home\n");
}

TEST_F(Remote, TwoSessionsReachTheirOwnHosts) {
  const SshHost& one = *host_;
  SshHost two("otherhost", daemon_->hostHome());
  Terminal termOne, termTwo;
  Watcher watcherOne(termOne.termID), watcherTwo(termTwo.termID);
  ASSERT_EQ(connect(termOne, watcherOne, "remotehost")["prev"]["output"], "connected to remotehost") << daemon_->logText();
  ASSERT_EQ(connect(termTwo, watcherTwo, "otherhost")["prev"]["output"], "connected to otherhost") << daemon_->logText();
  const Line marker = line("cat /tmp/remote-marker", {"cat", "/tmp/remote-marker"});
  // Interleaved, each line runs on its own session's host.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(outputOf(termOne, watcherOne, marker), one.markerText());
    EXPECT_EQ(outputOf(termTwo, watcherTwo, marker), two.markerText());
  }
  // Neither saw the other's messages.
  for (const auto& m : watcherOne.messages()) EXPECT_EQ(withoutCR(m.value("all", "")).find("otherhost"), std::string::npos);
  auto exitOne = termOne.runToFinish(watcherOne, line("exit", {"exit"}));
  ASSERT_TRUE(exitOne.is_object());
  EXPECT_EQ(exitOne["prev"]["output"], "closed connection");
  // The other stays connected.
  EXPECT_EQ(outputOf(termTwo, watcherTwo, line("hostname", {"hostname"})), "otherhost\n");
  auto exitTwo = termTwo.runToFinish(watcherTwo, line("exit", {"exit"}));
  ASSERT_TRUE(exitTwo.is_object());
  EXPECT_EQ(exitTwo["prev"]["output"], "closed connection");
}

}  // namespace
}  // namespace murvel::e2e
