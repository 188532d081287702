// What keeps the daemon usable for everyone: stalled and vanishing watchers, sharing that
// stops, bounded output, refused inputs, the history order and an orderly stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/daemon.h"
#include "e2e/eventually.h"
#include "e2e/process_state.h"
#include "e2e/terminal.h"

namespace murvel::e2e {
namespace {

using nlohmann::json;

// A watcher that completes the handshake and then never reads, with a small receive buffer.
class StalledWatcher {
 public:
  // The receive buffer is set before connect so the small window applies from the start. Once it
  // and the kernel buffers fill, the daemon cannot send this watcher any more.
  explicit StalledWatcher(const std::string& termID) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(6624);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    // On any failure the constructor returns early with upgraded_ left false, which the test
    // asserts on.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string request = "GET /1/connect?termID=" + termID +
                                " HTTP/1.1\r\nHost: 127.0.0.1:6624\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (::write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return;
    std::string answer;
    char c;
    while (answer.find("\r\n\r\n") == std::string::npos && ::read(fd_, &c, 1) == 1) answer += c;
    // Only a 101 status line counts as upgraded.
    upgraded_ = answer.rfind("HTTP/1.1 101", 0) == 0;
  }
  ~StalledWatcher() { ::close(fd_); }
  bool upgraded() const { return upgraded_; }

 private:
  int fd_ = -1;
  bool upgraded_ = false;
};

TEST(Reliability, AWatcherThatStopsReadingIsClosedAndHoldsUpNobody) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher healthy(term.termID);
  StalledWatcher stalled(term.termID);
  ASSERT_TRUE(stalled.upgraded());
  // A million lines of seq are far more output than the stalled watcher can take. The healthy
  // watcher must still see cmdFinish within 60s, and the daemon must log that it closed the
  // stalled one.
  auto finish = term.runToFinish(healthy, {"seq 1 1000000", {"seq", "1", "1000000"}}, 60000);
  ASSERT_TRUE(finish.is_object()) << "the healthy watcher never saw cmdFinish\n" << daemon.logText();
  EXPECT_TRUE(daemon.waitForLog("closing watcher: not reading", 30000));
  // The session goes on for the healthy one.
  EXPECT_TRUE(term.runToFinish(healthy, {"true", {"true"}}).is_object());
}

TEST(Reliability, WatchersThatComeAndGoLeaveNoDescriptorsBehind) {
  Daemon daemon(withSystemPath());
  Terminal term;
  { Watcher warmUp(term.termID); }
  ASSERT_TRUE(eventually([&] { return processState(daemon.pid()).descriptors > 0; }, 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const size_t before = processState(daemon.pid()).descriptors;
  // After 300 open and close cycles the count may exceed the baseline by at most 2, so a leak of
  // one descriptor per watcher would show up as hundreds.
  for (int i = 0; i < 300; ++i) {
    Watcher watcher(term.termID);
    ASSERT_TRUE(watcher.connected()) << i;
    watcher.close();
  }
  EXPECT_TRUE(eventually([&] { return processState(daemon.pid()).descriptors <= before + 2; }, 5000))
      << processState(daemon.pid()).descriptors << " descriptors, " << before << " before";
}

TEST(Reliability, StoppingAShareClosesTheWatchersOnOtherMachines) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher local(term.termID);
  ASSERT_EQ(postJSON("/1/shareLocal", {{"termID", term.termID}}).status, 200);
  Watcher outsider(term.termID, {}, "127.0.0.2");
  ASSERT_TRUE(outsider.connected());
  ASSERT_EQ(postJSON("/1/stopSharing", {{"termID", term.termID}}).status, 200);
  EXPECT_TRUE(outsider.waitForType("stopSharing").is_object());
  const std::string execID = term.nextExecID;
  ASSERT_TRUE(term.runToFinish(local, {"echo secret", {"echo", "secret"}}).is_object());
  postJSON("/1/updateInput", {{"termID", term.termID}, {"execID", term.nextExecID}, {"cmd", "typed"}});
  ASSERT_TRUE(local.waitForType("inputUpdate").is_object());
  // Later command output and an input update reach the local watcher, yet the outsider must still
  // hold nothing but stopSharing.
  for (const auto& message : outsider.messages()) {
    EXPECT_EQ(message["type"], "stopSharing") << message.dump();
  }
}

TEST(Reliability, OutputBeyondTheScrollbackLimitKeepsTheNewestLines) {
  DaemonOptions options = withSystemPath();
  // With a 64 KiB limit, seq 1 100000 writes far more output than fits.
  options.homeFiles[".murvel/config.toml"] = "scrollbackLimit = 65536\n";
  Daemon daemon(options);
  Terminal term;
  Watcher watcher(term.termID);
  const std::string execID = term.nextExecID;
  auto finish = term.runToFinish(watcher, {"seq 1 100000", {"seq", "1", "100000"}}, 30000);
  ASSERT_TRUE(finish.is_object());
  const std::string output = finish["prev"]["output"];
  // The kept output starts with a marker for the dropped part, with 80 extra bytes allowed for it,
  // and still ends with the last two numbers.
  EXPECT_EQ(output.rfind("[murvel: ", 0), 0u) << output.substr(0, 80);
  EXPECT_LE(output.size(), 65536u + 80);
  EXPECT_TRUE(output.ends_with("99999\r\n100000\r\n"));
  json view = term.view();
  const json& e = view["executionHistory"][0];
  EXPECT_EQ(e["output"], output);
  EXPECT_LE(e["raw"].get<std::string>().size(), 65536u);
  EXPECT_TRUE(e["raw"].get<std::string>().ends_with("100000\r\n"));
  // 1..100000 each with "\r\n": the digits plus two bytes a line.
  EXPECT_EQ(e["rawEnd"], 488895 + 200000);
}

TEST(Reliability, RawOutputAndItsOffsetsReachTheRenderer) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  const std::string execID = term.nextExecID;
  // printf expands the octal escapes into an escape-based colour code and two non-ASCII bytes, and
  // the terminal turns the newline into \r\n.
  auto finish = term.runToFinish(watcher, {"printf", {"printf", "\\033[31mred\\033[0m \\303\\251\\n"}});
  ASSERT_TRUE(finish.is_object());
  EXPECT_EQ(finish["exitCode"], 0);
  const std::string raw = "\x1b[31mred\x1b[0m \xc3\xa9\r\n";
  json update = watcher.waitForType("cmdUpdate", execID);
  EXPECT_EQ(update["rawStart"], 0);
  // The first update starts at raw offset 0 and carries the bytes unchanged. The history keeps
  // everything in raw, with rawEnd equal to its length, while output drops the colour codes but
  // keeps the text and the two bytes.
  EXPECT_EQ(update["update"], raw);
  json e = term.view()["executionHistory"][0];
  EXPECT_EQ(e["raw"], raw);
  EXPECT_EQ(e["rawEnd"], raw.size());
  EXPECT_EQ(e["output"], "red \xc3\xa9\r\n");

  auto failed = term.runToFinish(watcher, {"false", {"false"}});
  ASSERT_TRUE(failed.is_object());
  // prev is the printf run before this one, which exited 0.
  EXPECT_EQ(failed["exitCode"], 256);
  EXPECT_EQ(failed["prev"]["exitCode"], 0);
}

TEST(Reliability, ColourCodesAreLoggedOncePerExecution) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  std::string many;
  // Builds 500 colour codes cycling from ESC[30m to ESC[37m, each followed by x. The log must name
  // the unimplemented escape once for the whole run, not once for each code.
  for (int i = 0; i < 500; ++i) many += "\\033[3" + std::to_string(i % 8) + "mx";
  ASSERT_TRUE(term.runToFinish(watcher, {"printf", {"printf", many}}).is_object());
  const std::string log = daemon.logText();
  size_t count = 0;
  for (size_t at = log.find("unimplemented escape"); at != std::string::npos; at = log.find("unimplemented escape", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << log;
}

TEST(Reliability, ResizeSizesTheTerminalOfNewPrograms) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  // After a resize to 33 rows by 101 columns, stty size run in the terminal must report exactly
  // that.
  auto resized = postJSON("/1/resize", {{"termID", term.termID}, {"rows", 33}, {"cols", 101}});
  ASSERT_EQ(resized.status, 200) << resized.body;
  auto finish = term.runToFinish(watcher, {"stty size", {"stty", "size"}});
  ASSERT_TRUE(finish.is_object());
  EXPECT_EQ(finish["prev"]["output"], "33 101\r\n");
  // Zero rows, cols given as a string and a missing cols all get the same "invalid size" error. An
  // unknown termID and a missing termID each get their own message.
  const std::vector<std::pair<json, std::string>> refusals = {
      {{{"termID", term.termID}, {"rows", 0}, {"cols", 80}}, "invalid size"},
      {{{"termID", term.termID}, {"rows", 20}, {"cols", "80"}}, "invalid size"},
      {{{"termID", term.termID}, {"rows", 20}}, "invalid size"},
      {{{"termID", "nope"}, {"rows", 20}, {"cols", 80}}, "invalid termID"},
      {{{"rows", 20}, {"cols", 80}}, "bad request: no termID"},
  };
  for (const auto& [body, error] : refusals) {
    auto res = postJSON("/1/resize", body);
    EXPECT_EQ(res.status, 400) << body.dump();
    EXPECT_EQ(res.json(), json({{"error", error}})) << body.dump();
  }
}

TEST(Reliability, ArgumentsOrVariablesThatWouldChangeMeaningAreRefused) {
  Daemon daemon(withSystemPath());
  Terminal term;
  // Each case would change meaning if passed on: a NUL inside an argument (the 6-byte string), a
  // name containing =, a NUL in a value that could read as a second variable, and an empty name.
  // All must be refused with the same parse error.
  const std::vector<json> parsed = {
      {{"argv", {std::string("echo\0x", 6)}}, {"env", json::object()}},
      {{"argv", {"env"}}, {"env", {{"A=B", "1"}}}},
      {{"argv", {"env"}}, {"env", {{"A", std::string("1\0B=2", 5)}}}},
      {{"argv", {"env"}}, {"env", {{"", "1"}}}},
  };
  for (const auto& p : parsed) {
    auto res = postJSON("/1/run", {{"termID", term.termID}, {"execID", term.nextExecID}, {"cmd", "x"}, {"parsedCmd", p}});
    EXPECT_EQ(res.status, 400) << p.dump();
    EXPECT_EQ(res.json(), json({{"error", "error parsing request body"}})) << p.dump();
  }
}

TEST(Reliability, ALineIsInTheHistoryBeforeItsProgramRuns) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  ASSERT_TRUE(term.runToFinish(watcher, {"true --marker", {"true", "--marker"}}).is_object());
  // Typing a prefix of the finished command must list that command first among history
  // completions, showing it was recorded.
  postJSON("/1/updateInput", {{"termID", term.termID}, {"execID", term.nextExecID}, {"cmd", "--mark"}});
  json update = watcher.waitForType("inputUpdate");
  ASSERT_TRUE(update.is_object());
  ASSERT_TRUE(update["historyCompletions"].is_array());
  ASSERT_FALSE(update["historyCompletions"].empty());
  EXPECT_EQ(update["historyCompletions"][0]["command"], "true --marker");
}

TEST(Reliability, TerminateHangsUpProgramsAndExitsCleanly) {
  Daemon daemon(withSystemPath());
  Terminal term;
  Watcher watcher(term.termID);
  const std::string execID = term.nextExecID;
  ASSERT_EQ(term.run({"sleep 100", {"sleep", "100"}}).status, 200);
  ASSERT_TRUE(watcher.waitForType("cmdStart", execID).is_object());
  // Waits until the sleep is a child of the daemon and remembers its pid. After SIGTERM the daemon
  // must exit 0 within 2s, and that pid must no longer be running sleep.
  ASSERT_TRUE(eventually([&] { return !childrenOf(daemon.pid()).empty(); }, 5000));
  const pid_t program = childrenOf(daemon.pid()).front();
  kill(daemon.pid(), SIGTERM);
  EXPECT_EQ(daemon.waitExit(2000), 0);
  EXPECT_TRUE(eventually([&] { return programOf(program) != "sleep"; }, 2000));
}

}  // namespace
}  // namespace murvel::e2e
