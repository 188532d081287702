/*
 * Exercises the child helpers with real programs under /bin. It covers host checks, exact argument
 * vectors, shell quoting round trips, runs without input or terminal, time limits, and stopping a
 * whole session group.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <thread>

#include "remote/children.h"

namespace murvel::remote {
namespace {

using namespace std::chrono_literals;

TEST(Children, RefusesHostWordsThatCouldBeReadAsOptions) {
  const std::pair<const char*, bool> cases[] = {
      {"remotehost", true},      {"me@remotehost", true}, {"10.78.0.2", true}, {"two words", true},
      {"-oProxyCommand=x", false}, {"-", false},          {"", false},         {"bad\nline", false},
  };
  // checkHost returns no error for an accepted host, so !checkHost(host) is true exactly for the
  // words expected to pass.
  for (const auto& [host, ok] : cases) EXPECT_EQ(!checkHost(host), ok) << host;
}

TEST(Children, HostComesAfterTheEndOfOptions) {
  auto argv = sshArgv("h", {"-C"}, {"uname"});
  EXPECT_EQ(argv, (std::vector<std::string>{"/usr/bin/ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-C",
                                            "--", "h", "uname"}));
  auto copy = scpArgv("/a/b", "h", ".murvel/bin/x");
  EXPECT_EQ(copy, (std::vector<std::string>{"/usr/bin/scp", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-q",
                                            "--", "/a/b", "h:.murvel/bin/x"}));
}

TEST(Children, ShellQuotingKeepsEveryTextOneWord) {
  for (std::string text : {"plain", "two words", "it's", "$(touch /tmp/x) `y` \"z\" ;|&", "''", ""}) {
    // printf %s prints its one argument unchanged, so the output equals the text only if the
    // quoting kept it one word with no expansion.
    auto run = runLimited({"/bin/sh", "-c", "printf %s " + shellQuote(text)}, 5s);
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->output, text);
  }
}

TEST(Children, RunsWithoutInputAndReportsTheExitCode) {
  // read meets end of file at once and leaves x empty, so the output is "[]" and the exit code 3
  // comes through.
  auto run = runLimited({"/bin/sh", "-c", "read x; echo \"[$x]\"; exit 3"}, 5s);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->output, "[]\n");
  EXPECT_EQ(run->exitCode, 3);
  // A session of its own: no terminal to ask a password on.
  auto tty = runLimited({"/bin/sh", "-c", "if ( : </dev/tty ) 2>/dev/null; then echo has-tty; else echo no-tty; fi"}, 5s);
  ASSERT_TRUE(tty);
  EXPECT_EQ(tty->output, "no-tty\n");
}

TEST(Children, AChildPastItsLimitIsStoppedAndReaped) {
  const auto start = std::chrono::steady_clock::now();
  // The 300 ms deadline passes while sleep still runs; the destructor's SIGTERM then ends it well
  // within the 5 s bound.
  auto run = runLimited({"/bin/sleep", "30"}, 300ms);
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().text().find("no answer within"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Children, StoppingEndsTheChildAndWhatItStarted) {
  auto child = Child::start({"/bin/sh", "-c", "sleep 30 & sleep 30; wait"});
  ASSERT_TRUE(child) << child.error().text();
  // The child leads its own session, so its pid is also its group id.
  const pid_t group = child->pid();
  EXPECT_FALSE(child->ended());
  child->stop();
  // Nothing of its group is left, once the orphaned sleep has been reaped by init.
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    // Signal 0 only probes, and ESRCH means no process is left in the group; up to 300 tries of 10
    // ms, about 3 s in all.
    gone = ::kill(-group, 0) == -1 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
  auto quick = Child::start({"/bin/true"});
  ASSERT_TRUE(quick);
  std::optional<int> status;
  // Up to 200 polls 10 ms apart; a wait status of 0 is a normal exit with code 0.
  for (int i = 0; i < 200 && !status; ++i) {
    status = quick->ended();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status, std::optional<int>(0));
}

}  // namespace
}  // namespace murvel::remote
