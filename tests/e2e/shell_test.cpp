// Lines with shell syntax run through the user's shell, in the terminal's directory and
// environment, streamed like any program.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "e2e/daemon.h"
#include "e2e/terminal.h"

namespace murvel::e2e {
namespace {

using nlohmann::json;

// /etc/environment fixes PATH, and the home holds four top-level entries (a.txt, b.txt, c.md and
// the directory sub), which is why "ls | wc -l" prints 4; the config sets FROMCONFIG for the
// environment test.
DaemonOptions withFiles() {
  DaemonOptions options;
  options.systemFiles["/etc/environment"] = "PATH=\"/usr/local/bin:/usr/bin:/bin\"\n";
  options.homeFiles = {{"a.txt", ""}, {"b.txt", ""}, {"c.md", ""}, {"sub/inner", ""}};
  options.homeFiles[".murvel/config.toml"] = "[environment]\nFROMCONFIG = \"configured\"\n";
  return options;
}

// The line as a client sends it; these lines hold no quotes, so blanks split its words.
Line typed(const std::string& cmd) {
  Line line{cmd, {}};
  std::istringstream in(cmd);
  // Extraction with >> skips any run of blanks, so "a  b" gives two words and a blank line gives
  // an empty argv.
  for (std::string word; in >> word;) line.argv.push_back(word);
  return line;
}

// Scans the terminal's execution history for the entry with this execID and returns JSON null when
// none matches, so callers compare fields rather than test for presence.
json viewed(const Terminal& term, const std::string& execID) {
  const json view = term.view();
  for (const auto& e : view["executionHistory"]) {
    if (e["execID"] == execID) return e;
  }
  return nullptr;
}

// Runs the line to completion and returns the output reported in cmdFinish under prev; a missing
// finish records a test failure and yields an empty string.
std::string outputOf(Terminal& term, Watcher& watcher, const std::string& cmd) {
  auto finish = term.runToFinish(watcher, typed(cmd));
  EXPECT_TRUE(finish.is_object()) << "no cmdFinish for " << cmd;
  return finish.is_object() ? finish["prev"]["output"].get<std::string>() : "";
}

// Members are built in declaration order, so the daemon runs before the terminal is created and
// term.termID exists before the watcher's initializer reads it.
struct ShellFixture {
  ShellFixture() : daemon(withFiles()), watcher(term.termID) {}
  Daemon daemon;
  Terminal term;
  Watcher watcher;
};

TEST(ShellLine, PrintsWhatAShellPrints) {
  ShellFixture f;
  const std::string home = f.daemon.home();
  // Streamed output carries \r\n for each newline while the file written by these lines holds
  // plain \n; the printf loop prints no newline, so its output has no line ending at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ls | wc -l", "4\r\n"},
      {"ls *.txt", "a.txt  b.txt\r\n"},
      {"echo a > f && cat f", "a\r\n"},
      {"echo b >> f; cat f", "a\r\nb\r\n"},
      {"export A=1; echo $A", "1\r\n"},
      {"false || echo $HOME/x", home + "/x\r\n"},
      {"echo $(echo sub) `echo tick`", "sub tick\r\n"},
      {"for i in 1 2 3; do printf $i; done", "123"},
      {"A=hi env | grep ^A=", "A=hi\r\n"},
      {"ls nothing-here 2>&1 | wc -l", "1\r\n"},
  };
  for (const auto& [cmd, output] : cases) {
    // nextExecID is read before running because runToFinish moves it on; the saved value finds
    // this line's cmdStart and its history entry.
    const std::string execID = f.term.nextExecID;
    EXPECT_EQ(outputOf(f.term, f.watcher, cmd), output) << cmd;
    auto start = f.watcher.waitForType("cmdStart", execID);
    EXPECT_EQ(start["cmd"], cmd);
    auto e = viewed(f.term, execID);
    EXPECT_EQ(e["cmd"], cmd);
    EXPECT_EQ(e["finished"], true) << cmd;
    EXPECT_EQ(e["exitCode"], 0) << cmd;
  }
  // The file is read through hostHome(), while the expected outputs use home().
  EXPECT_EQ(readFile(f.daemon.hostHome() + "/f"), "a\nb\n");
  // The assignment and the export lived in that one shell only.
  EXPECT_EQ(outputOf(f.term, f.watcher, "echo $A"), "\r\n");
}

TEST(ShellLine, HistoryKeepsTheLineAsTyped) {
  ShellFixture f;
  const std::string line = "export A=1; echo $A | cat";
  ASSERT_TRUE(f.term.runToFinish(f.watcher, typed(line)).is_object());
  // The count of messages already seen goes to waitFor, so the wait below matches only an
  // inputUpdate that arrives after this update.
  const size_t before = f.watcher.count();
  // Typing just "export" should offer the whole compound line from history, not only its first
  // command.
  json body = {{"termID", f.term.termID}, {"execID", f.term.nextExecID}, {"cmd", "export"},
               {"parsedCmd", {{"env", json::object()}, {"argv", {"export"}}}}};
  ASSERT_EQ(postJSON("/1/updateInput", body).status, 200);
  auto update = f.watcher.waitFor([](const json& m) { return m.value("type", "") == "inputUpdate"; }, 10000, before);
  ASSERT_TRUE(update.is_object());
  // Exactly one completion is expected, and it must be the line exactly as typed.
  ASSERT_EQ(update["historyCompletions"].size(), 1u) << update.dump();
  EXPECT_EQ(update["historyCompletions"][0]["command"], line);
}

// The shell starts in the terminal's directory with its environment, SHELL included.
TEST(ShellLine, RunsInTheTerminalsDirectoryAndEnvironment) {
  ShellFixture f;
  const std::string home = f.daemon.home();
  // A bare cd moves the terminal, so the next line's shell starts in sub and ls lists only inner.
  ASSERT_TRUE(f.term.runToFinish(f.watcher, typed("cd sub")).is_object());
  EXPECT_EQ(outputOf(f.term, f.watcher, "pwd && ls && echo $FROMCONFIG"), home + "/sub\r\ninner\r\nconfigured\r\n");

  // The login shell from the password database must appear both in the terminal's environment and
  // as $SHELL and $0 inside the shell that runs lines.
  const std::string loginShell = getpwuid(getuid())->pw_shell;
  EXPECT_EQ(f.term.view()["terminalMetadata"]["env"]["SHELL"], loginShell);
  EXPECT_EQ(outputOf(f.term, f.watcher, "echo $SHELL; echo $0"), loginShell + "\r\n" + loginShell + "\r\n");
}

// A cd in the line moves the terminal, as it would in a shell of its own; one in a subshell
// or one that fails does not.
TEST(ShellLine, CdInTheLineMovesTheTerminal) {
  ShellFixture f;
  const std::string home = f.daemon.home();
  // The symlink lets the steps check that the terminal keeps the logical path ~/link rather than
  // resolving it to sub.
  std::filesystem::create_directory_symlink("sub", f.daemon.hostHome() + "/link");
  struct Step {
    std::string cmd, output, dir, prompt;
  };
  // Each step gives the line, its output, the terminal directory afterwards and the prompt's first
  // value; a cd inside a subshell, a line with no cd and a line that ends in exit all leave the
  // directory where it was.
  const std::vector<Step> steps = {
      {"mkdir -p made && cd made", "", home + "/made", "~/made"},
      {"(cd /) && pwd", home + "/made\r\n", home + "/made", "~/made"},
      {"cd ~/link && pwd", home + "/link\r\n", home + "/link", "~/link"},
      {"true | cat", "", home + "/link", "~/link"},
      {"cd .. && cd made; ls", "", home + "/made", "~/made"},
      {"cd / && exit 0", "", home + "/made", "~/made"},
  };
  for (const auto& step : steps) {
    auto finish = f.term.runToFinish(f.watcher, typed(step.cmd));
    ASSERT_TRUE(finish.is_object()) << step.cmd;
    EXPECT_EQ(finish["prev"]["output"], step.output) << step.cmd;
    EXPECT_EQ(finish["prompt"][0]["value"], step.prompt) << step.cmd;
    EXPECT_EQ(f.term.view()["terminalMetadata"]["dir"], step.dir) << step.cmd;
  }
  const std::string execID = f.term.nextExecID;
  auto finish = f.term.runToFinish(f.watcher, typed("cd /nowhere && pwd"));
  ASSERT_TRUE(finish.is_object());
  // The shell's error names the missing directory, the status is non-zero, and the terminal stays
  // in made.
  EXPECT_NE(finish["prev"]["output"].get<std::string>().find("/nowhere"), std::string::npos);
  EXPECT_NE(viewed(f.term, execID)["exitCode"], 0);
  EXPECT_EQ(f.term.view()["terminalMetadata"]["dir"], home + "/made");
  // The next program runs there.
  EXPECT_EQ(outputOf(f.term, f.watcher, "pwd"), home + "/made\r\n");
}

TEST(ShellLine, KeepsTheStatusAndTakesKeystrokes) {
  ShellFixture f;
  std::string execID = f.term.nextExecID;
  // The backslash makes "exit 3" a single argument to sh -c inside the shell; the expected 768 is
  // 3 shifted left by 8, the raw wait status for exit code 3.
  ASSERT_TRUE(f.term.runToFinish(f.watcher, typed("true && sh -c exit\\ 3")).is_object());
  EXPECT_EQ(viewed(f.term, execID)["exitCode"], 768);

  execID = f.term.nextExecID;
  // run rather than runToFinish, so keystrokes can be sent while the line waits in read.
  ASSERT_EQ(f.term.run(typed("read x; echo got $x")).status, 200);
  ASSERT_TRUE(f.watcher.waitForType("cmdStart", execID).is_object());
  auto res = postJSON("/1/rawInput", {{"termID", f.term.termID}, {"execID", execID}, {"input", "abc\n"}});
  EXPECT_EQ(res.status, 200) << res.body;
  auto finish = f.watcher.waitForType("cmdFinish", execID);
  ASSERT_TRUE(finish.is_object());
  // With run there is no runToFinish to advance nextExecID, so it is taken from the finish message
  // here.
  f.term.nextExecID = finish["nextExecID"];
  // The echoed keystrokes "abc" come first, followed by the line's own output.
  EXPECT_EQ(finish["prev"]["output"], "abc\r\ngot abc\r\n");

  // Control-C stops the whole line, not only the program running at the moment.
  execID = f.term.nextExecID;
  ASSERT_EQ(f.term.run(typed("sleep 100; echo not reached")).status, 200);
  ASSERT_TRUE(f.watcher.waitForType("cmdStart", execID).is_object());
  res = postJSON("/1/rawInput", {{"termID", f.term.termID}, {"execID", execID}, {"input", "\x03"}});
  EXPECT_EQ(res.status, 200) << res.body;
  finish = f.watcher.waitForType("cmdFinish", execID, 5000);
  ASSERT_TRUE(finish.is_object());
  EXPECT_EQ(finish["prev"]["output"].get<std::string>().find("not reached"), std::string::npos);
  // The expected 2 is the raw wait status of a process ended by SIGINT, signal number 2.
  EXPECT_EQ(viewed(f.term, execID)["exitCode"], 2);
}

// A shell that does not read sh syntax (known by its name) gets exactly SHELL -c LINE; one that
// cannot start says why.
TEST(ShellLine, OtherShellsGetTheLineAsTyped) {
  // The recorder's path as the daemon sees it; hostPath gives the real file so its mode can be set
  // and it can later be removed.
  const std::string recorder = std::string(getpwuid(getuid())->pw_dir) + "/bin/recorder";
  DaemonOptions options = withFiles();
  options.homeFiles[".murvel/config.toml"] = "[environment]\nSHELL = \"" + recorder + "\"\n";
  // The recorder prints $0 and then each argument in brackets, so the output shows exactly how the
  // line was handed over.
  options.homeFiles["bin/recorder"] = "#!/bin/sh\nprintf '[%s]' \"$0\" \"$@\"\n";
  Daemon daemon(options);
  const std::string hostRecorder = daemon.hostPath(recorder);
  std::filesystem::permissions(hostRecorder, std::filesystem::perms::owner_all);
  Terminal term;
  Watcher watcher(term.termID);
  // Under this shell the cd inside the line does not move the terminal, which stays at home.
  EXPECT_EQ(outputOf(term, watcher, "cd / && ls *.txt"), "[" + recorder + "][-c][cd / && ls *.txt]");
  EXPECT_EQ(term.view()["terminalMetadata"]["dir"], daemon.home());

  // With the shell gone the next line cannot start, and its output must name the shell's path.
  std::filesystem::remove(hostRecorder);
  const std::string output = outputOf(term, watcher, "ls | wc -l");
  EXPECT_NE(output.find(recorder), std::string::npos) << output;
}

// exit ends the terminal whatever follows it on the line.
TEST(ShellLine, ExitStaysABuiltin) {
  ShellFixture f;
  const std::string execID = f.term.nextExecID;
  // The trailing "&& echo x" does not keep exit from ending the session; the daemon's log must
  // confirm it.
  ASSERT_EQ(f.term.run(typed("exit && echo x")).status, 200);
  auto message = f.watcher.waitForType("exitSession", execID);
  ASSERT_TRUE(message.is_object());
  EXPECT_TRUE(f.daemon.waitForLog("exited session " + f.term.termID, 5000));
}

}  // namespace
}  // namespace murvel::e2e
