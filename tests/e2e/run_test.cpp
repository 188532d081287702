// Running command lines end to end: programs in a pseudo-terminal, expansion, builtins,
// keystrokes, failures, and what each run leaves behind in the daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/daemon.h"
#include "e2e/eventually.h"
#include "e2e/process_state.h"
#include "e2e/raw_watcher.h"
#include "e2e/session_messages.h"
#include "e2e/terminal.h"

namespace murvel::e2e {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Writes the file and then sets its mode, 0755 unless told otherwise. LinesThatCannotStartPrintWhy
// passes 0644 to get a file that exists but cannot be executed. The result of chmod is not
// checked.
void writeExecutable(const std::string& path, const std::string& content, mode_t mode = 0755) {
  writeFile(path, content);
  chmod(path.c_str(), mode);
}

// Parsing into ordered_json keeps members in the order the text has them. Plain json would sort
// the keys, so tests that compare member order must go through here. Text that is not JSON throws,
// which fails the calling test.
std::vector<std::string> keysOf(const std::string& text) {
  std::vector<std::string> keys;
  const auto object = ordered_json::parse(text);
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The execution as /1/view lists it.
json viewed(const Terminal& term, const std::string& execID) {
  // Scans executionHistory for the entry whose execID matches. A copy of that entry is returned,
  // or null when there is none.
  const json view = term.view();
  for (const auto& e : view["executionHistory"]) {
    if (e["execID"] == execID) return e;
  }
  // Callers index the result without checking it. On a non-const null, nlohmann's operator[]
  // yields null members, so the comparisons fail instead of throwing.
  return nullptr;
}

// The whole output a line printed, from its cmdFinish; fails the test when it did not finish.
std::string outputOf(Terminal& term, Watcher& watcher, const Line& line) {
  // Unlike the remote suite's helper, carriage returns are kept, so expectations here spell out
  // the terminal's CR LF. An empty string is returned when there is no cmdFinish, so the caller's
  // comparison fails too.
  auto finish = term.runToFinish(watcher, line);
  EXPECT_TRUE(finish.is_object()) << "no cmdFinish for " << line.cmd;
  return finish.is_object() ? finish["prev"]["output"].get<std::string>() : "";
}

// A line ended by a printed result: one cmdStart, one cmdUpdate with the text, one cmdFinish,
// and in /1/view unfinished with empty output.
void expectPrinted(Terminal& term, Watcher& watcher, const Line& line, const std::string& text) {
  // The id is read before running because runToFinish moves term.nextExecID on to the following
  // line.
  const std::string execID = term.nextExecID;
  auto finish = term.runToFinish(watcher, line);
  ASSERT_TRUE(finish.is_object()) << line.cmd;
  auto messages = messagesFor(watcher, execID);
  // Exactly three messages: a printed result produces a single update and nothing else.
  ASSERT_EQ(typesOf(messages), (std::vector<std::string>{"cmdStart", "cmdUpdate", "cmdFinish"})) << line.cmd;
  EXPECT_EQ(messages[1]["update"], text) << line.cmd;
  EXPECT_EQ(messages[1]["all"], text) << line.cmd;
  EXPECT_EQ(messages[1]["cleared"], false) << line.cmd;
  EXPECT_EQ(finish["prev"]["output"], text) << line.cmd;
  // The printed text reaches watchers only. The view keeps the execution unfinished with empty
  // output, the same shape /1/view gives for cd.
  auto e = viewed(term, execID);
  EXPECT_EQ(e["finished"], false) << line.cmd;
  EXPECT_EQ(e["output"], "") << line.cmd;
}

// The /1/run reply is checked for member order as well as content, by reading the raw body through
// keysOf.
TEST(Run, MessagesDescribeTheExecution) {
  Daemon daemon(withSystemPath());
  Terminal term;
  // Both watchers are opened before the line runs, so each sees every message of it.
  RawWatcher raw(term.termID);
  Watcher watcher(term.termID);
  const std::string execID = term.nextExecID;
  auto reply = term.run({"echo hi", {"echo", "hi"}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "application/json");
  EXPECT_EQ(keysOf(reply.body),
            (std::vector<std::string>{"execID", "cmd", "finished", "exitCode", "output", "prompt", "raw", "rawEnd"}));
  auto execution = reply.json();
  EXPECT_EQ(execution["execID"], execID);
  EXPECT_EQ(execution["cmd"], "echo hi");
  EXPECT_EQ(execution["exitCode"], 0);
  EXPECT_EQ(execution["prompt"], term.initReply["firstPrompt"]);
  auto finish = watcher.waitForType("cmdFinish", execID);
  ASSERT_TRUE(finish.is_object());

  // Waits until the raw watcher holds as many frames as the parsed watcher has counted. Then
  // texts() is complete, and its first, second and last frames are the start, the update and the
  // finish.
  ASSERT_TRUE(raw.waitForMessages(watcher.count(), 5000));
  auto texts = raw.texts();
  EXPECT_EQ(keysOf(texts.front()), (std::vector<std::string>{"type", "execID", "cmd", "dir", "prompt", "hostname"}));
  // Members for terminal renderers follow the ones every client knows.
  EXPECT_EQ(keysOf(texts[1]), (std::vector<std::string>{"type", "execID", "update", "all", "cleared", "rawStart"}));
  EXPECT_EQ(keysOf(texts.back()),
            (std::vector<std::string>{"type", "execID", "prev", "prompt", "nextExecID", "exitCode"}));
  EXPECT_EQ(keysOf(ordered_json::parse(texts.back())["prev"].dump()),
            (std::vector<std::string>{"execID", "cmd", "dir", "output", "exitCode"}));

  auto start = watcher.waitForType("cmdStart", execID);
  EXPECT_EQ(start["cmd"], "echo hi");
  EXPECT_EQ(start["dir"], daemon.home());
  EXPECT_EQ(start["prompt"], term.initReply["firstPrompt"]);
  EXPECT_EQ(start["hostname"], term.initReply["metadata"]["hostname"]);
  // The finish's prev carries an empty dir, even though cmdStart reported the home directory.
  EXPECT_EQ(finish["prev"],
            json({{"execID", execID}, {"cmd", "echo hi"}, {"dir", ""}, {"output", "hi\r\n"}, {"exitCode", 0}}));
  // The next id must be a fresh UUID, distinct from the line just run and from the terminal. It
  // must also be what /1/view now offers.
  const std::string next = finish["nextExecID"];
  EXPECT_TRUE(isUUID(next)) << next;
  EXPECT_NE(next, execID);
  EXPECT_NE(next, term.termID);
  EXPECT_EQ(term.view()["terminalMetadata"]["nextExecID"], next);
}

// A page that draws from the pieces asks for "lean" messages: the same messages without the
// whole output repeated in every update and in cmdFinish. Other watchers keep every member.
TEST(Run, LeanWatchersGetEachPieceOnce) {
  // The lean flag travels as a query parameter appended after the termID in the watcher's connect
  // URL.
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher full(term.termID + "&lean=0");
  Watcher lean(term.termID + "&lean=1");
  const std::string execID = term.nextExecID;
  // The C++ literal hands printf a backslash-n. printf turns it into a line feed, and the terminal
  // makes that CR LF.
  ASSERT_EQ(outputOf(term, full, {"printf", {"printf", "one\\ntwo"}}), "one\r\ntwo");
  // outputOf waited only on the full watcher, so the lean one is waited on separately before its
  // texts are read.
  ASSERT_TRUE(lean.waitForType("cmdFinish", execID).is_object());
  std::string pieces;
  for (const auto& text : lean.texts()) {
    const auto message = ordered_json::parse(text);
    if (message["type"] == "cmdUpdate") {
      EXPECT_EQ(keysOf(text), (std::vector<std::string>{"type", "execID", "update", "cleared", "rawStart"}));
      // Lean updates carry just the new piece. Concatenating every piece must rebuild the whole
      // output.
      pieces += message["update"].get<std::string>();
    }
    if (message["type"] == "cmdFinish") {
      EXPECT_EQ(keysOf(message["prev"].dump()), (std::vector<std::string>{"execID", "cmd", "dir", "exitCode"}));
      // Lean and full watchers must be told the same next execution id.
      EXPECT_EQ(message["nextExecID"], full.waitForType("cmdFinish", execID)["nextExecID"]);
    }
  }
  EXPECT_EQ(pieces, "one\r\ntwo");
  for (const auto& text : full.texts()) {
    if (ordered_json::parse(text)["type"] == "cmdUpdate") {
      EXPECT_NE(text.find("\"all\":"), std::string::npos);
    }
  }
}

// Watchers get valid JSON text whatever a program prints: markup characters escaped, bytes
// that are not UTF-8 replaced.
TEST(Run, OutputTravelsAsValidJSONText) {
  // The raw watcher is opened before running, so its last frame is this line's cmdFinish.
  Daemon daemon(withSystemPath());
  Terminal term;
  RawWatcher raw(term.termID);
  Watcher watcher(term.termID);
  const std::string output = outputOf(term, watcher, {"printf", {"printf", "a<b>&\\377\\303(z"}});
  // The two octal escapes produce two bytes that are not valid UTF-8. Each becomes one U+FFFD,
  // three bytes in UTF-8, while the surrounding characters pass through unchanged.
  EXPECT_EQ(output, "a<b>&\xef\xbf\xbd\xef\xbf\xbd(z");
  ASSERT_TRUE(raw.waitForMessages(watcher.count(), 5000));
  const std::string finish = raw.texts().back();
  EXPECT_NE(finish.find(R"("output":"a\u003cb\u003e\u0026)"), std::string::npos) << finish;
  EXPECT_EQ(finish.find('<'), std::string::npos) << finish;
}

// The Line has an environment but an empty argv, so nothing is executed and the printed result is
// empty.
TEST(Run, AssignmentsAloneRunNothing) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  expectPrinted(term, watcher, {"FOO=bar", {}, {{"FOO", "bar"}}}, "");
  // The assignment is not kept for later lines.
  const std::string execID = term.nextExecID;
  // printenv exits with status 1 for an unset name, so FOO was not carried into this later line.
  EXPECT_EQ(outputOf(term, watcher, {"printenv FOO", {"printenv", "FOO"}}), "");
  // The view keeps the raw wait status: exit code 1 shifted left by eight gives 256.
  EXPECT_EQ(viewed(term, execID)["exitCode"], 256);
}

// Each case runs printf with the argument inside brackets, so an expansion to nothing shows as
// "[]".
TEST(Run, ArgumentsExpandFromTheLineEnvironment) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  const std::string home = daemon.home();
  struct Case {
    std::map<std::string, std::string> env;
    std::string arg;
    std::string shown;
  };
  // Expected results show that a whole-argument $NAME expands while "x$HOME" and "a~b" stay
  // literal. They also show that ~ paths are cleaned, "~/a/../b" becoming home/b and "~/x/" losing
  // its slash. A HOME in the line's environment overrides the real one, and a variable whose value
  // starts with ~ gets that ~ expanded.
  const std::vector<Case> cases = {
      {{{"GREETING", "hi"}}, "$GREETING", "hi"},
      {{{"GREETING", "hi"}}, "$GREETING/x", ""},
      {{}, "$NOT_SET_ANYWHERE", ""},
      {{}, "$HOME", home},
      {{}, "~", home},
      {{}, "~/a/../b", home + "/b"},
      {{}, "~root/src", "/root/src"},
      {{{"HOME", "/srv/elsewhere"}}, "~", "/srv/elsewhere"},
      {{{"HOME", "/srv/elsewhere"}}, "~/x/", "/srv/elsewhere/x"},
      {{{"HOME", "/srv/elsewhere"}}, "$HOME", "/srv/elsewhere"},
      {{{"TARGET", "~/t"}}, "$TARGET", home + "/t"},
      {{}, "a~b", "a~b"},
      {{}, "x$HOME", "x$HOME"},
  };
  // The displayed cmd text is only a label. The argv and env fields are what the runner acts on.
  for (const auto& c : cases) {
    // The argument quoted in the line, so that the line stays plain and the runner expands it.
    std::string output = outputOf(term, watcher, {"printf '" + c.arg + "'", {"printf", "[%s]\\n", c.arg}, c.env});
    EXPECT_EQ(output, "[" + c.shown + "]\r\n") << c.arg;
  }
  // A leading assignment in the line reaches the program's own environment.
  EXPECT_EQ(outputOf(term, watcher, {"GREETING=hi printenv GREETING", {"printenv", "GREETING"}, {{"GREETING", "hi"}}}),
            "hi\r\n");
}

// The script prints its $0, so the expected output proves it was found in the session directory
// rather than on the search path.
TEST(Run, SessionDirectoryWinsOverTheSearchPath) {
  Daemon daemon(withSystemPath());
  writeExecutable(daemon.hostHome() + "/ls", "#!/bin/sh\necho local ls \"$0\" \"$1\"\n");
  Terminal term;
  Watcher watcher(term.termID);
  EXPECT_EQ(outputOf(term, watcher, {"ls x", {"ls", "x"}}), "local ls " + daemon.home() + "/ls x\r\n");
  // A name found nowhere prints a result instead of failing the request.
  expectPrinted(term, watcher, {"nosuchprogram", {"nosuchprogram"}}, "command not found: nosuchprogram");
  // A directory of that name is no program.
  std::filesystem::create_directories(daemon.hostHome() + "/echo");
  EXPECT_EQ(outputOf(term, watcher, {"echo hi", {"echo", "hi"}}), "hi\r\n");
  // "/" exists but is a directory, so it counts as not found.
  expectPrinted(term, watcher, {"/", {"/"}}, "command not found: /");
}

// Expected wait statuses: exit 3 gives 3 times 256, 768; exit 1 gives 256. A SIGTERM kill stores
// the bare signal number 15, and exit 0 stores 0.
TEST(Run, FailedProgramStoresTheWaitStatus) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  const std::vector<std::pair<std::string, int>> cases = {
      {"exit 3", 768},
      {"exit 1", 256},
      {"kill -TERM $$", 15},
      {"exit 0", 0},
  };
  for (const auto& [script, status] : cases) {
    const std::string execID = term.nextExecID;
    auto finish = term.runToFinish(watcher, {"sh -c '" + script + "'", {"sh", "-c", script}});
    ASSERT_TRUE(finish.is_object()) << script;
    // cmdFinish reports exitCode 0 whatever happened, while the view keeps the real wait status.
    EXPECT_EQ(finish["prev"]["exitCode"], 0) << script;
    auto e = viewed(term, execID);
    EXPECT_EQ(e["finished"], true) << script;
    EXPECT_EQ(e["exitCode"], status) << script;
  }
  // The log states exit code 3 for the plain exit. It states -1 for the run ended by a signal.
  EXPECT_TRUE(daemon.waitForLog("Command failed with exit code 3\n", 2000)) << daemon.logText();
  EXPECT_TRUE(daemon.waitForLog("Command failed with exit code -1\n", 2000));
}

// Whatever a line turns out to be (a program, a builtin, a name not found, a program that
// cannot start), the log tells that it runs and that its history row was written before it
// tells of its start, and its history row is there when it has finished.
TEST(Run, EachLineIsLoggedAndRecordedBeforeItsStart) {
  // The log only grows, so the last "running command" entry for each line is found with rfind. The
  // db write and the cmdStart broadcast are then searched for after it.
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  const std::vector<Line> lines = {
      {"/bin/echo logged", {"/bin/echo", "logged"}},
      {"cd /tmp", {"cd", "/tmp"}},
      {"nosuchprogram", {"nosuchprogram"}},
      {"/etc/hostname", {"/etc/hostname"}},
  };
  for (const auto& line : lines) {
    ASSERT_TRUE(term.runToFinish(watcher, line).is_object()) << line.cmd;
    const std::string log = daemon.logText();
    const size_t running = log.rfind(" running command: " + line.cmd + "\n");
    ASSERT_NE(running, std::string::npos) << line.cmd << "\n" << log;
    const size_t recorded = log.find("<db> wrote 1 rows", running);
    const size_t announced = log.find("Broadcasted cmdStart for '" + line.cmd + "'", running);
    EXPECT_NE(recorded, std::string::npos) << line.cmd << "\n" << log;
    // If the broadcast were not found, announced would be npos, and this check would still pass as
    // long as the row was written.
    EXPECT_LT(recorded, announced) << line.cmd << "\n" << log;
  }
  // Typing the prefix "/etc/h" must offer exactly one history completion: the line that could not
  // start, proving it was recorded anyway.
  ASSERT_EQ(postJSON("/1/updateInput", {{"termID", term.termID}, {"execID", term.nextExecID}, {"cmd", "/etc/h"},
                                        {"parsedCmd", {{"env", json::object()}, {"argv", {"/etc/h"}}}}})
                .status,
            200);
  auto update = watcher.waitForType("inputUpdate");
  ASSERT_TRUE(update.is_object());
  ASSERT_EQ(update["historyCompletions"].size(), 1u) << update.dump();
  EXPECT_EQ(update["historyCompletions"][0]["command"], "/etc/hostname");
}

// head -1 ends after one line, which arrives in two raw pieces, the second carrying the line feed.
TEST(Run, RawInputReachesTheProgram) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  const std::string execID = term.nextExecID;
  ASSERT_EQ(term.run({"head -1", {"head", "-1"}}).status, 200);
  ASSERT_TRUE(watcher.waitForType("cmdStart", execID).is_object());
  for (const char* piece : {"hel", "lo\n"}) {
    auto res = postJSON("/1/rawInput", {{"termID", term.termID}, {"execID", execID}, {"input", piece}});
    EXPECT_EQ(res.status, 200) << res.body;
    // Each piece is acknowledged separately with the same fixed body.
    EXPECT_EQ(res.body, R"({"success":true})");
  }
  auto finish = watcher.waitForType("cmdFinish", execID);
  ASSERT_TRUE(finish.is_object());
  // The terminal echoes the typed line, then head prints it.
  EXPECT_EQ(finish["prev"]["output"], "hello\r\nhello\r\n");
  // After the end the input is dropped.
  auto late = postJSON("/1/rawInput", {{"termID", term.termID}, {"execID", execID}, {"input", "x"}});
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.body, R"({"success":true})");
}

// Byte 0x03 goes through the pseudo-terminal, which raises SIGINT. The stored wait status is
// therefore the bare signal number 2.
TEST(Run, InterruptFromRawInputEndsTheProgram) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  const std::string execID = term.nextExecID;
  ASSERT_EQ(term.run({"sleep 100", {"sleep", "100"}}).status, 200);
  ASSERT_TRUE(watcher.waitForType("cmdStart", execID).is_object());
  auto res = postJSON("/1/rawInput", {{"termID", term.termID}, {"execID", execID}, {"input", "\x03"}});
  EXPECT_EQ(res.status, 200) << res.body;
  ASSERT_TRUE(watcher.waitForType("cmdFinish", execID, 5000).is_object());
  EXPECT_EQ(viewed(term, execID)["exitCode"], 2);
}

// The cases follow the order in which the handler checks things. Body parsing comes first,
// including wrong member types such as a numeric execID or an array input. Then come a missing or
// unknown termID, a missing execID, a missing input, and finally whether the execID is the current
// execution.
TEST(Run, RawInputErrors) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  const std::string T = term.termID;
  auto rawInput = [](const std::string& body) { return post("/1/rawInput", body); };
  auto expectError = [&](const std::string& body, const std::string& error) {
    auto res = rawInput(body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(res.json(), json({{"error", error}})) << body;
    EXPECT_EQ(res.headers["content-type"], "application/json") << body;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "couldn't parse request body"},
      {"nope", "couldn't parse request body"},
      {"[]", "couldn't parse request body"},
      {json({{"termID", T}, {"execID", 5}, {"input", "a"}}).dump(), "couldn't parse request body"},
      {json({{"termID", T}, {"execID", "e"}, {"input", {"a"}}}).dump(), "couldn't parse request body"},
      {"{}", "bad request: no termID"},
      {json({{"termID", "nope"}}).dump(), "bad request: invalid termID"},
      {json({{"termID", T}}).dump(), "bad request: no execID"},
      {json({{"termID", T}, {"execID", term.nextExecID}}).dump(), "bad request: no input"},
      // A session with no execution has no current one.
      {json({{"termID", T}, {"execID", term.nextExecID}, {"input", "a"}}).dump(),
       "bad request: execID is not current execution"},
  };
  for (const auto& [body, error] : cases) expectError(body, error);

  // cd runs no program, so raw input for it is refused as a no-op, not as a bad request.
  const std::string cdExec = term.nextExecID;
  ASSERT_TRUE(term.runToFinish(watcher, {"cd /tmp", {"cd", "/tmp"}}).is_object());
  expectError(json({{"termID", T}, {"execID", cdExec}, {"input", "a"}}).dump(), "no-op: lastExec doesn't have a cmd");
  // The id offered next has not been run yet, so it is not current.
  expectError(json({{"termID", T}, {"execID", term.nextExecID}, {"input", "a"}}).dump(),
              "bad request: execID is not current execution");
  // A name that was not found also leaves the execution without a program to receive input.
  const std::string missing = term.nextExecID;
  ASSERT_TRUE(term.runToFinish(watcher, {"nosuch", {"nosuch"}}).is_object());
  expectError(json({{"termID", T}, {"execID", missing}, {"input", "a"}}).dump(), "no-op: lastExec doesn't have a cmd");

  auto remote = request("POST", "/1/rawInput", json({{"termID", T}, {"execID", missing}, {"input", "a"}}).dump(), {},
                        "127.0.0.1", "127.0.0.2");
  EXPECT_EQ(remote.status, 403);
  EXPECT_TRUE(remote.json().contains("error"));
}

// Each format goes through printf, and the expected text is what the daemon's output buffer keeps
// after interpreting the sequences.
TEST(Run, OutputBufferInterpretsColumnAndEraseSequences) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  // printf turns \033 into ESC; the terminal turns a line feed into CR LF.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abcdef\\033[3GX", "abXdef"},
      {"abcdef\\033[3G\\033[K", "ab"},
      {"abcdef\\033[3G\\033[1K", "cdef"},
      {"abcdef\\033[2K", ""},
      {"\\033[31mred\\033[0m", "red"},
      {"a\\033(Bb", "aBb"},
      {"x\\ry", "x\ry"},
      {"one\\ntwo\\033[1J", "two"},
  };
  for (const auto& [format, shown] : cases) {
    EXPECT_EQ(outputOf(term, watcher, {"printf", {"printf", format}}), shown) << format;
  }

  // A full-screen clear resets the kept text. The update that carried it has cleared true and an
  // empty all, yet its update piece still holds the raw ESC [2J for renderers.
  const std::string execID = term.nextExecID;
  auto finish = term.runToFinish(watcher, {"printf 'old\\033[2J'", {"printf", "old\\033[2J"}});
  ASSERT_TRUE(finish.is_object());
  bool cleared = false;
  for (const auto& m : messagesFor(watcher, execID)) {
    if (m["type"] == "cmdUpdate" && m["cleared"] == true) {
      cleared = true;
      EXPECT_EQ(m["all"], "");
      EXPECT_NE(m["update"].get<std::string>().find("\x1b[2J"), std::string::npos);
    }
  }
  EXPECT_TRUE(cleared);
  // Because of the clear, the stored output ends up empty rather than "old".
  EXPECT_EQ(finish["prev"]["output"], "");
}

// The session's HOME says otherwise, yet cd alone goes to the account's home directory.
TEST(Run, CdChangesTheSessionDirectory) {
  // The config gives the session HOME=/tmp, while the account's home stays the daemon's own.
  DaemonOptions options = withSystemPath();
  options.homeFiles[".murvel/config.toml"] = "[environment]\nHOME = \"/tmp\"\n";
  Daemon daemon(options);
  std::filesystem::create_directories(daemon.hostHome() + "/sub");
  Terminal term;
  Watcher watcher(term.termID);
  const std::string home = daemon.home();
  struct Step {
    std::vector<std::string> argv;
    std::string dir;
    std::string prompt;
  };
  // The steps run in order, and each starts from the previous directory. A trailing slash on /tmp/
  // is kept as typed. Bare cd and bare ch go to the account home, cd ~ follows the session HOME to
  // /tmp, and extra arguments are ignored.
  const std::vector<Step> steps = {
      {{"cd", "/tmp/"}, "/tmp/", "/tmp/"},
      {{"cd"}, home, "~"},
      {{"cd", "sub/.."}, home, "~"},
      {{"ch", "sub"}, home + "/sub", "~/sub"},
      {{"cd", ".."}, home, "~"},
      {{"cd", "~"}, "/tmp", "/tmp"},
      {{"ch"}, home, "~"},
      {{"cd", "sub", "ignored"}, home + "/sub", "~/sub"},
  };
  for (const auto& step : steps) {
    const std::string execID = term.nextExecID;
    auto finish = term.runToFinish(watcher, {"cd", step.argv});
    ASSERT_TRUE(finish.is_object()) << step.argv.back();
    // cd prints nothing: only a start and a finish, with no update in between.
    EXPECT_EQ(typesOf(messagesFor(watcher, execID)), (std::vector<std::string>{"cmdStart", "cmdFinish"}));
    EXPECT_EQ(finish["prev"]["output"], "");
    // The first prompt segment shows the account home as ~ and other places in full.
    EXPECT_EQ(finish["prompt"][0]["value"], step.prompt) << step.argv.back();
    auto view = term.view();
    EXPECT_EQ(view["terminalMetadata"]["dir"], step.dir) << step.argv.back();
    EXPECT_EQ(viewed(term, execID)["finished"], false);
  }
  // The next program runs there.
  EXPECT_EQ(outputOf(term, watcher, {"pwd", {"pwd"}}), home + "/sub\r\n");
}

// Every failure names the full target, joined onto the session directory when relative. A plain
// file counts as no directory.
TEST(Run, CdIntoWhatIsNoDirectoryPrintsAndStays) {
  Daemon daemon(withSystemPath());
  writeFile(daemon.hostHome() + "/file", "x");
  Terminal term;
  Watcher watcher(term.termID);
  const std::string home = daemon.home();
  expectPrinted(term, watcher, {"cd nope", {"cd", "nope"}}, "No such directory: " + home + "/nope");
  expectPrinted(term, watcher, {"cd file", {"cd", "file"}}, "No such directory: " + home + "/file");
  expectPrinted(term, watcher, {"cd /no/such/", {"cd", "/no/such/"}}, "No such directory: /no/such/");
  // None of the failed cd lines moved the session.
  EXPECT_EQ(term.view()["terminalMetadata"]["dir"], home);
}

// exit ignores its extra argument "now".
TEST(Run, ExitEndsTheSession) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  RawWatcher raw(term.termID);
  const std::string execID = term.nextExecID;
  ASSERT_EQ(term.run({"exit", {"exit", "now"}}).status, 200);
  ASSERT_TRUE(watcher.waitForType("exitSession", execID).is_object());
  // Everything about this line was sent before the exitSession that ended it.
  EXPECT_EQ(typesOf(messagesFor(watcher, execID)), std::vector<std::string>{"exitSession"});
  EXPECT_EQ(watcher.count(), 1u);
  ASSERT_TRUE(raw.waitForMessages(1, 5000));
  // The raw frame is compared as exact text, with execID before type.
  EXPECT_EQ(raw.texts(), std::vector<std::string>{R"({"execID":")" + execID + R"(","type":"exitSession"})"});

  // The session leaves the registry just after the message went out.
  ASSERT_TRUE(daemon.waitForLog("exited session " + term.termID, 5000));
  // Once the session is gone, running, viewing and connecting all answer 400, but the wording for
  // /1/run differs from the other two.
  auto run = term.run({"echo hi", {"echo", "hi"}}, term.nextExecID);
  EXPECT_EQ(run.status, 400);
  EXPECT_EQ(run.json(), json({{"error", "invalid termID"}}));
  EXPECT_EQ(postJSON("/1/view", {{"termID", term.termID}}).json(), json({{"error", "invalid termID provided"}}));
  auto connect = request("GET", "/1/connect?termID=" + term.termID);
  EXPECT_EQ(connect.status, 400);
  EXPECT_EQ(connect.json(), json({{"error", "invalid termID provided"}}));
}

// A line still running when the session exits ends as usual, and its watchers hear of it.
TEST(Run, ExitLeavesRunningLinesToFinish) {
  // cat blocks opening the fifo until a writer appears, which keeps the line running across the
  // exit.
  Daemon daemon(withSystemPath());
  const std::string fifo = daemon.hostHome() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Terminal term;
  Watcher watcher(term.termID);
  const std::string running = term.nextExecID;
  ASSERT_EQ(term.run({"cat fifo", {"cat", "fifo"}}).status, 200);
  ASSERT_TRUE(watcher.waitForType("cmdStart", running).is_object());
  // The terminal's own nextExecID still names the running line, so exit is sent with the id the
  // view offers next.
  const std::string exitID = term.view()["terminalMetadata"]["nextExecID"];
  ASSERT_EQ(term.run({"exit", {"exit"}}, exitID).status, 200);
  ASSERT_TRUE(watcher.waitForType("exitSession", exitID).is_object());
  ASSERT_TRUE(daemon.waitForLog("exited session " + term.termID, 5000));

  // Opening for write releases cat. Its output and cmdFinish must still reach the watcher after
  // the session has left the registry.
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "after\n", 6), 6);
  close(fd);
  auto finish = watcher.waitForType("cmdFinish", running);
  ASSERT_TRUE(finish.is_object());
  EXPECT_EQ(finish["prev"]["output"], "after\r\n");
  // The view is gone, even though the line still finished.
  EXPECT_EQ(postJSON("/1/view", {{"termID", term.termID}}).status, 400);
}

// A line waiting on a pipe keeps running while a second one, sent with the nextExecID from
// /1/view, starts and ends.
TEST(Run, TwoLinesRunSideBySide) {
  Daemon daemon(withSystemPath());
  const std::string fifo = daemon.hostHome() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Terminal term;
  Watcher watcher(term.termID);
  const std::string first = term.nextExecID;
  ASSERT_EQ(term.run({"cat fifo", {"cat", "fifo"}}).status, 200);
  ASSERT_TRUE(watcher.waitForType("cmdStart", first).is_object());

  // While the first line blocks, the view already offers a new id, and a line sent with it is
  // accepted.
  const std::string second = term.view()["terminalMetadata"]["nextExecID"];
  ASSERT_NE(second, first);
  ASSERT_EQ(term.run({"echo second", {"echo", "second"}}, second).status, 200);
  auto secondFinish = watcher.waitForType("cmdFinish", second);
  ASSERT_TRUE(secondFinish.is_object());
  EXPECT_EQ(secondFinish["prev"]["output"], "second\r\n");
  // The first line has only its cmdStart at this point.
  EXPECT_TRUE(messagesFor(watcher, first).size() == 1u) << "the first line ended early";

  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "first\n", 6), 6);
  close(fd);
  auto firstFinish = watcher.waitForType("cmdFinish", first);
  ASSERT_TRUE(firstFinish.is_object());
  EXPECT_EQ(firstFinish["prev"]["output"], "first\r\n");
  // History is ordered by start, not finish, so the line that ended last is listed first.
  auto history = term.view()["executionHistory"];
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["output"], "first\r\n");
  EXPECT_EQ(history[1]["output"], "second\r\n");
}

// Each round takes a fresh id from the view and posts it twice at once. Exactly one request may
// win. The ten winners give ten history entries.
TEST(Run, ConcurrentRequestsWithOneExecIDAcceptOne) {
  Daemon daemon(withSystemPath());
  Terminal term;
  for (int round = 0; round < 10; ++round) {
    const std::string execID = term.view()["terminalMetadata"]["nextExecID"];
    auto send = [&] { return term.run({"true", {"true"}}, execID); };
    auto a = std::async(std::launch::async, send);
    auto b = std::async(std::launch::async, send);
    auto ra = a.get(), rb = b.get();
    std::multiset<int> statuses{ra.status, rb.status};
    EXPECT_EQ(statuses, (std::multiset<int>{200, 400})) << "round " << round;
    const auto& refused = ra.status == 400 ? ra : rb;
    EXPECT_EQ(refused.json(), json({{"error", "invalid execID"}}));
  }
  EXPECT_EQ(term.view()["executionHistory"].size(), 10u);
}

// Checks that a launched program inherits no extra descriptors and no blocked or ignored signals
// from the daemon.
TEST(Run, ChildrenStartWithAFreshProcessState) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  // ls itself holds one descriptor for the directory it lists.
  std::istringstream fds(outputOf(term, watcher, {"ls -1 /proc/self/fd", {"ls", "-1", "/proc/self/fd"}}));
  std::vector<std::string> listed{std::istream_iterator<std::string>(fds), {}};
  EXPECT_EQ(listed, (std::vector<std::string>{"0", "1", "2", "3"}));
  // The same through a shell, whose own descriptors the listing child inherits.
  std::istringstream shellFds(outputOf(term, watcher, {"sh", {"sh", "-c", "ls -1 /proc/$$/fd; true"}}));
  std::vector<std::string> shellListed{std::istream_iterator<std::string>(shellFds), {}};
  EXPECT_EQ(shellListed, (std::vector<std::string>{"0", "1", "2"}));

  std::istringstream status(
      outputOf(term, watcher, {"grep Sig /proc/self/status", {"grep", "Sig", "/proc/self/status"}}));
  std::map<std::string, std::string> masks;
  // Each /proc status line reads as a name and a value, so reading pairs fills a map keyed by
  // names such as "SigBlk:".
  for (std::string name, value; status >> name >> value;) masks[name] = value;
  EXPECT_EQ(masks["SigBlk:"], "0000000000000000");
  EXPECT_EQ(masks["SigIgn:"], "0000000000000000");

  // With SIGPIPE at its default, yes ends quietly as soon as head has its line.
  auto finish = term.runToFinish(watcher, {"sh -c 'yes | head -1'", {"sh", "-c", "yes | head -1"}}, 5000);
  ASSERT_TRUE(finish.is_object());
  EXPECT_EQ(finish["prev"]["output"], "y\r\n");
}

// Lines of every kind, many times over: the daemon ends up holding what it held before.
TEST(Run, EveryRunGivesBackItsDescriptorsThreadsAndChildren) {
  // The lines cover each kind: success, failure, output, not found, builtin, a shell with a
  // background child, and a file that cannot be executed.
  Daemon daemon(withSystemPath("/nonexistent-e2e"));
  Terminal term;
  Watcher watcher(term.termID);
  const std::vector<Line> lines = {
      {"/bin/true", {"/bin/true"}},
      {"/bin/false", {"/bin/false"}},
      {"/bin/echo out", {"/bin/echo", "out"}},
      {"nosuch", {"nosuch"}},
      {"cd /tmp", {"cd", "/tmp"}},
      {"/bin/sh -c", {"/bin/sh", "-c", "/bin/true & /bin/true"}},
      {"noexec", {"/etc/hostname"}},
  };
  auto runMany = [&](int count) {
    // Lines are cycled by index modulo seven, so 200 runs repeat every kind many times.
    for (int i = 0; i < count; ++i) ASSERT_TRUE(term.runToFinish(watcher, lines[i % lines.size()]).is_object()) << i;
  };
  auto settled = [&] {
    ProcessState now = processState(daemon.pid());
    return now.children == 0;
  };
  // Ten warm-up runs, followed by waiting for all children to be reaped, let lazily created
  // threads and descriptors count in the baseline.
  runMany(10);
  ASSERT_TRUE(eventually(settled, 5000));
  const ProcessState before = processState(daemon.pid());
  runMany(200);
  // Counts may fall back only after the last runs are cleaned up, so they are polled for up to 5 s
  // before the final checks.
  auto noMoreThanBefore = [&] {
    ProcessState now = processState(daemon.pid());
    return now.descriptors <= before.descriptors && now.threads <= before.threads && now.children == 0;
  };
  EXPECT_TRUE(eventually(noMoreThanBefore, 5000));
  const ProcessState after = processState(daemon.pid());
  EXPECT_LE(after.descriptors, before.descriptors);
  EXPECT_LE(after.threads, before.threads);
  EXPECT_EQ(after.zombies, 0u);
  EXPECT_EQ(after.children, 0u);
}

// Ends the program left running by a test, once it is known to be that program.
struct KillAtEnd {
  pid_t pid = -1;
  std::string program;
  ~KillAtEnd() {
    if (pid > 0 && programOf(pid) == program) kill(pid, SIGKILL);
  }
};

TEST(Run, RestartedDaemonServesWhileAnOldChildRuns) {
  // Declared outside the daemon's scope, so the sleeper is killed even when an ASSERT returns from
  // the test early.
  KillAtEnd leftover{-1, "sleep"};
  pid_t& sleeper = leftover.pid;
  {
    Daemon daemon(withSystemPath());
    Terminal term;
    Watcher watcher(term.termID);
    const std::string execID = term.nextExecID;
    // Ignoring the hangup lets it outlive the terminal the killed daemon held.
    ASSERT_EQ(term.run({"sleep", {"sh", "-c", "trap '' HUP; echo $$; exec sleep 100"}}).status, 200);
    // Waiting for a line feed in all ensures the whole pid has arrived before stoi reads it.
    auto update = watcher.waitFor([&](const json& m) {
      return m.value("execID", "") == execID && m.value("all", "").find('\n') != std::string::npos;
    });
    ASSERT_TRUE(update.is_object());
    sleeper = std::stoi(update["all"].get<std::string>());
    ASSERT_TRUE(eventually([&] { return programOf(sleeper) == "sleep"; }, 5000));
    daemon.stop();
  }
  // The sleeper must have survived the daemon's stop for the restart to be tested against a
  // running old child.
  ASSERT_EQ(programOf(sleeper), "sleep");
  {
    Daemon again(withSystemPath());
    Terminal term;
    Watcher watcher(term.termID);
    EXPECT_TRUE(term.runToFinish(watcher, {"true", {"true"}}).is_object());
  }
}

// All malformed bodies share one error text for /1/run, which differs from /1/rawInput's wording.
// The cases include 200000 unclosed braces, wrong member types, and a parsedCmd that is not an
// object with a string argv and a string-valued env.
TEST(Run, RequestErrors) {
  Daemon daemon(withSystemPath());
  Terminal term;
  const std::string T = term.termID, E = term.nextExecID;
  auto body = [&](const json& parsedCmd) {
    return json({{"termID", T}, {"execID", E}, {"cmd", "x"}, {"parsedCmd", parsedCmd}}).dump();
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "error parsing request body"},
      {"nope", "error parsing request body"},
      {"[]", "error parsing request body"},
      {"null", "error parsing request body"},
      {std::string(200000, '{'), "error parsing request body"},
      {json({{"termID", 5}, {"execID", E}}).dump(), "error parsing request body"},
      {json({{"termID", T}, {"execID", E}, {"cmd", {"x"}}}).dump(), "error parsing request body"},
      {body("ls"), "error parsing request body"},
      {body(json::array()), "error parsing request body"},
      {body({{"argv", "ls"}}), "error parsing request body"},
      {body({{"argv", {"ls", 1}}}), "error parsing request body"},
      {body({{"argv", {{"ls"}}}}), "error parsing request body"},
      {body({{"env", json::array()}, {"argv", {"ls"}}}), "error parsing request body"},
      {body({{"env", {{"A", 1}}}, {"argv", {"ls"}}}), "error parsing request body"},
      {json({{"termID", "nope"}, {"execID", E}}).dump(), "invalid termID"},
      {json({{"termID", T}, {"execID", "nope"}}).dump(), "invalid execID"},
  };
  for (const auto& [text, error] : cases) {
    auto res = post("/1/run", text);
    // Only the first 60 characters label a failure, keeping the huge body out of the message.
    EXPECT_EQ(res.status, 400) << text.substr(0, 60);
    EXPECT_EQ(res.json(), json({{"error", error}})) << text.substr(0, 60);
    EXPECT_EQ(res.headers["content-type"], "application/json");
  }
  // A well-formed body naming another loopback address is refused with its own error.
  auto remote = request("POST", "/1/run", body({{"argv", {"true"}}}), {}, "127.0.0.1", "127.0.0.2");
  EXPECT_EQ(remote.status, 403);
  EXPECT_EQ(remote.json(), json({{"error", "attempt to run from remote address"}}));

  // Nothing was accepted, and the expected line still runs.
  auto view = term.view();
  EXPECT_EQ(view["terminalMetadata"]["nextExecID"], E);
  EXPECT_EQ(view["executionHistory"].size(), 0u);
  Watcher watcher(term.termID);
  EXPECT_EQ(outputOf(term, watcher, {"echo ok", {"echo", "ok"}}), "ok\r\n");
}

TEST(Run, LinesThatCannotStartPrintWhy) {
  Daemon daemon(withSystemPath());
  const std::string home = daemon.home();
  writeExecutable(daemon.hostHome() + "/noexec", "#!/bin/sh\necho ran\n", 0644);
  writeExecutable(daemon.hostHome() + "/badinterpreter", "#!/nonexistent/interpreter\n");
  std::filesystem::create_directories(daemon.hostHome() + "/gone");
  Terminal term;
  Watcher watcher(term.termID);

  // An empty argv, or an empty cmd text even with an argv, prints an empty result and runs
  // nothing.
  expectPrinted(term, watcher, {"ls", {}}, "");
  expectPrinted(term, watcher, {"", {"echo", "hi"}}, "");
  // An argv holding one empty string is reported as not found, with the name left empty.
  expectPrinted(term, watcher, {"''", {""}}, "command not found: ");
  // Mode 0644 makes exec fail with permission denied. A missing interpreter makes it fail with no
  // such file or directory.
  expectPrinted(term, watcher, {"noexec", {"noexec"}}, "fork/exec " + home + "/noexec: permission denied");
  expectPrinted(term, watcher, {"badinterpreter", {"badinterpreter"}},
                "fork/exec " + home + "/badinterpreter: no such file or directory");

  // 300000 arguments exceed the kernel's total limit, and one 200000-byte argument exceeds its
  // per-string limit on Linux. Both come back as argument list too long.
  std::vector<std::string> many(300000, "argument");
  many.insert(many.begin(), "echo");
  expectPrinted(term, watcher, {"echo many", many}, "fork/exec /usr/bin/echo: argument list too long");
  expectPrinted(term, watcher, {"echo long", {"echo", std::string(200000, 'a')}},
                "fork/exec /usr/bin/echo: argument list too long");

  // The session moves into gone, which is then removed, so starting the next program fails its
  // chdir, and the reason is printed.
  ASSERT_TRUE(term.runToFinish(watcher, {"cd gone", {"cd", "gone"}}).is_object());
  std::filesystem::remove(daemon.hostHome() + "/gone");
  expectPrinted(term, watcher, {"echo hi", {"echo", "hi"}}, "chdir " + home + "/gone: no such file or directory");

  // The session keeps working.
  ASSERT_TRUE(term.runToFinish(watcher, {"cd", {"cd"}}).is_object());
  EXPECT_EQ(outputOf(term, watcher, {"echo still", {"echo", "still"}}), "still\r\n");
  EXPECT_TRUE(daemon.running());
}

}  // namespace
}  // namespace murvel::e2e
