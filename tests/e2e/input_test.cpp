// Input updates and their completions (history, labels, paths), and saved labels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/daemon.h"
#include "e2e/terminal.h"

namespace murvel::e2e {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The daemon inherits the zone of the process that starts it.
class ScopedTZ {
 public:
  // Tests declare this before InputFixture, so TZ is already set when the daemon starts.
  // Destruction runs in reverse order, so TZ is restored only after the daemon is gone. With no
  // earlier TZ, old_ stays empty and the destructor unsets TZ instead of restoring it.
  explicit ScopedTZ(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
  }
  ~ScopedTZ() { old_ ? setenv("TZ", old_->c_str(), 1) : unsetenv("TZ"); }

 private:
  std::optional<std::string> old_;
};

// Stream extraction drops runs of spaces and trailing spaces, so "ls s " gives {"ls", "s"} and ""
// gives an empty vector. typeLine uses this as the argv whenever a test gives none.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// execID is a fixed placeholder that the tests expect to be echoed back unchanged. env defaults to
// an empty map, which serializes as an empty object.
json inputBody(const std::string& termID, const std::string& cmd, const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env = {}) {
  return {{"termID", termID}, {"execID", "not-an-execution"}, {"cmd", cmd}, {"parsedCmd", {{"env", env}, {"argv", argv}}}};
}

// Posts the line and returns the raw text of its inputUpdate as the watcher got it (empty on
// timeout).
std::string typeLine(const Terminal& term, Watcher& watcher, const std::string& cmd,
                     std::optional<std::vector<std::string>> argv = std::nullopt) {
  // Counting messages first lets waitFor skip anything received earlier, so an update for the same
  // cmd from an earlier call cannot satisfy this wait.
  const size_t before = watcher.count();
  auto reply = postJSON("/1/updateInput", inputBody(term.termID, cmd, argv ? *argv : words(cmd)));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"({"success":true})");
  auto found = watcher.waitFor(
      [&](const json& m) { return m.value("type", "") == "inputUpdate" && m.value("cmd", "") == cmd; }, 10000,
      before);
  if (found.is_null()) return {};
  // The raw text is recovered by re-parsing each received text and comparing it with the matched
  // object. Callers need the wire form, with its member order and escaping, which the parsed json
  // loses. Parsing with exceptions off turns non-JSON texts into discarded values that never equal
  // found. If identical messages arrived twice, the first is returned.
  for (const auto& text : watcher.texts()) {
    auto m = json::parse(text, nullptr, false);
    if (m == found) return text;
  }
  return {};
}

// Plain json keeps object keys sorted, so the order in which command and token are inserted has no
// effect on equality with the daemon's message.
json pathCompletions(const std::vector<std::pair<std::string, std::string>>& tokenAndCommand) {
  json out = json::array();
  for (const auto& [token, command] : tokenAndCommand) out.push_back({{"command", command}, {"token", token}});
  return out;
}

// ordered_json keeps members in insertion order, so this reports the daemon's wire order. With
// plain json the keys would come back sorted.
std::vector<std::string> keysOf(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Seconds since the epoch of an RFC 3339 time "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+hh:mm".
std::optional<std::int64_t> parseRFC3339(const std::string& text) {
  std::smatch m;
  // Groups 1 to 6 are the date and time fields, 7 is the whole zone suffix, 8 the sign, and 9 and
  // 10 the offset hours and minutes; 8 to 10 are empty for "Z". regex_match needs the whole text
  // to match, so fractional seconds make the result nullopt.
  static const std::regex form(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|([+-])(\d{2}):(\d{2})))");
  if (!std::regex_match(text, m, form)) return std::nullopt;
  std::tm fields{};
  fields.tm_year = std::stoi(m[1]) - 1900;
  fields.tm_mon = std::stoi(m[2]) - 1;
  fields.tm_mday = std::stoi(m[3]);
  fields.tm_hour = std::stoi(m[4]);
  fields.tm_min = std::stoi(m[5]);
  fields.tm_sec = std::stoi(m[6]);
  // timegm reads the fields as UTC whatever TZ says, which matters because its caller runs under a
  // non-UTC TZ.
  std::int64_t seconds = timegm(&fields);
  if (m[7] != "Z") {
    const int offset = std::stoi(m[9]) * 3600 + std::stoi(m[10]) * 60;
    // For "+05:30" the offset is 5*3600 + 30*60 = 19800. Local time is 19800 seconds ahead of UTC,
    // so that is subtracted; a "-" offset is added instead.
    seconds -= m[8] == "+" ? offset : -offset;
  }
  return seconds;
}

// A fresh terminal with a watcher, in a daemon of its own.
struct InputFixture {
  // Members are built in declaration order. watcher's initializer reads term.termID, which is set
  // only because term is declared before watcher.
  explicit InputFixture(DaemonOptions options = {}) : daemon(std::move(options)), watcher(term.termID) {}
  Daemon daemon;
  Terminal term;
  Watcher watcher;
};

TEST(InputUpdate, EmptyLineBroadcastsMessageWithThreeEmptyListsToEveryWatcher) {
  InputFixture f;
  ASSERT_TRUE(f.watcher.connected()) << f.watcher.error();
  // A second watcher on the same terminal checks that the update is broadcast to every watcher,
  // not just the first.
  Watcher second(f.term.termID);
  ASSERT_TRUE(second.connected()) << second.error();
  auto reply = postJSON("/1/updateInput", inputBody(f.term.termID, "", {}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "application/json");
  EXPECT_EQ(reply.body, R"({"success":true})");
  for (Watcher* w : {&f.watcher, &second}) {
    auto m = w->waitForType("inputUpdate");
    ASSERT_TRUE(m.is_object());
    EXPECT_EQ(m["historyCompletions"], json::array());
    EXPECT_EQ(m["labelCompletions"], json::array());
    EXPECT_EQ(m["pathCompletions"], json::array());
  }
  // Comparing the full text lists shows that both watchers got the same messages, byte for byte
  // and in the same order.
  EXPECT_EQ(f.watcher.texts(), second.texts());
}

TEST(InputUpdate, MessageCarriesTheRequestWithMembersInOrder) {
  // With UTC0 the daemon writes lastUsed with a "Z" suffix, which the final regex requires.
  ScopedTZ zone("UTC0");
  InputFixture f;
  // One finished run puts "echo hi" into history, so the later "echo" prefix has exactly one
  // history completion.
  ASSERT_TRUE(f.term.runToFinish(f.watcher, {"echo hi", {"echo", "hi"}}).is_object());
  // The env value "<1>" and the argv "&" hold characters whose escaping is checked on the raw text
  // below.
  auto reply = postJSON("/1/updateInput", inputBody(f.term.termID, "X=<1> echo &", {"echo", "&"}, {{"X", "<1>"}}));
  ASSERT_EQ(reply.status, 200) << reply.body;
  ASSERT_TRUE(f.watcher.waitForType("inputUpdate").is_object());
  std::string text = f.watcher.texts().back();
  auto m = ordered_json::parse(text);
  EXPECT_EQ(keysOf(m), (std::vector<std::string>{"type", "termID", "execID", "cmd", "parsedCmd", "historyCompletions",
                                                  "labelCompletions", "pathCompletions"}));
  EXPECT_EQ(m["type"], "inputUpdate");
  EXPECT_EQ(m["termID"], f.term.termID);
  EXPECT_EQ(m["execID"], "not-an-execution");
  EXPECT_EQ(m["cmd"], "X=<1> echo &");
  EXPECT_EQ(keysOf(m["parsedCmd"]), (std::vector<std::string>{"env", "argv"}));
  EXPECT_EQ(m["parsedCmd"]["env"]["X"], "<1>");
  EXPECT_EQ(m["parsedCmd"]["argv"], ordered_json({"echo", "&"}));
  EXPECT_NE(text.find(R"("cmd":"X=\u003c1\u003e echo \u0026")"), std::string::npos) << text;

  text = typeLine(f.term, f.watcher, "echo");
  m = ordered_json::parse(text);
  ASSERT_EQ(m["historyCompletions"].size(), 1u) << text;
  auto completion = m["historyCompletions"][0];
  EXPECT_EQ(keysOf(completion), (std::vector<std::string>{"command", "lastUsed"}));
  EXPECT_EQ(completion["command"], "echo hi");
  EXPECT_TRUE(std::regex_match(completion["lastUsed"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << completion["lastUsed"];
}

TEST(InputUpdate, RefusedRequests) {
  InputFixture f;
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const std::string termID = f.term.termID;
  // Wrong JSON types anywhere, such as a number termID, a number in argv or a number env value,
  // give the parse error. A well-formed body with an unknown or missing termID gets "invalid
  // termID" instead, and every case is a 400.
  const std::vector<Case> cases = {
      {"not json", 400, "couldn't parse request body"},
      {"[]", 400, "couldn't parse request body"},
      {R"({"termID":5,"cmd":"ls"})", 400, "couldn't parse request body"},
      {R"({"termID":")" + termID + R"(","cmd":"ls","parsedCmd":{"argv":[1]}})", 400, "couldn't parse request body"},
      {R"({"termID":")" + termID + R"(","cmd":"ls","parsedCmd":{"env":{"A":2},"argv":[]}})", 400,
       "couldn't parse request body"},
      {R"({"termID":"no-such-terminal","cmd":"ls"})", 400, "invalid termID"},
      {R"({"cmd":"ls"})", 400, "invalid termID"},
  };
  for (const auto& c : cases) {
    auto reply = post("/1/updateInput", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.headers["content-type"], "application/json") << c.body;
    EXPECT_EQ(reply.json(), json({{"error", c.error}})) << c.body;
  }
  // This request differs from the local posts only in its last two address arguments, and the
  // daemon answers it with 403.
  auto remote = request("POST", "/1/updateInput", inputBody(termID, "ls", {"ls"}).dump(), {}, "127.0.0.1", "127.0.0.2");
  EXPECT_EQ(remote.status, 403);
  EXPECT_TRUE(remote.json()["error"].is_string()) << remote.body;
  // No refused request, the 403 one included, may reach the watcher as an inputUpdate.
  EXPECT_EQ(f.watcher.count(), 0u);
}

TEST(InputUpdate, ViewCarriesTheLatestLine) {
  InputFixture f;
  EXPECT_EQ(f.term.view()["currentInput"], "");
  // Each update replaces currentInput, so only the latest line is kept. A terminal that never had
  // an update reports "".
  typeLine(f.term, f.watcher, "git sta");
  typeLine(f.term, f.watcher, "git stat");
  EXPECT_EQ(f.term.view()["currentInput"], "git stat");
  Terminal other;
  EXPECT_EQ(other.view()["currentInput"], "");
}

DaemonOptions projectHome() {
  DaemonOptions options;
  // Every file is empty; only the tree's names matter to the path completion cases.
  options.homeFiles = {{"proj/setup.py", ""},   {"proj/README.md", ""},       {"proj/src/main.c", ""},
                       {"proj/src/.env", ""},   {"proj/src/Makefile", ""},    {"proj/src/lib/util.c", ""},
                       {"Documents/notes", ""}, {"Downloads/file.tar", ""}};
  return options;
}

// One typed line and the pathCompletions the daemon must send for it, in order.
struct PathCase {
  std::string cmd;
  std::optional<std::vector<std::string>> argv;  // the words of cmd when not given
  std::vector<std::pair<std::string, std::string>> expected;  // token, command
};

// Lines typed in ~/proj of projectHome(); proj is its absolute path.
std::vector<PathCase> pathCases(const std::string& proj) {
  using Argv = std::vector<std::string>;
  // Expected lists are in byte order, with directories suffixed "/". For example ".env" comes
  // before "Makefile", which comes before "lib/" and "main.c". A word that names a directory
  // exactly still completes to "src/", while the exact file "README.md" gets no completion.
  // Prefixes such as "~/", "../" and absolute paths stay as typed, "./" is dropped, and the
  // command keeps any "FOO=1" prefix.
  return {
      {"ls s", {}, {{"setup.py", "ls setup.py"}, {"src/", "ls src/"}}},
      {"ls src", {}, {{"src/", "ls src/"}}},
      {"ls README.md", {}, {}},
      {"ls src/", {}, {{"src/.env", "ls src/.env"}, {"src/Makefile", "ls src/Makefile"}, {"src/lib/", "ls src/lib/"},
                       {"src/main.c", "ls src/main.c"}}},
      {"ls src/.", {}, {{"src/.env", "ls src/.env"}}},
      {"ls src/m", {}, {{"src/main.c", "ls src/main.c"}}},
      {"cat ~/Doc", {}, {{"~/Documents/", "cat ~/Documents/"}}},
      {"cat ~/D", {}, {{"~/Documents/", "cat ~/Documents/"}, {"~/Downloads/", "cat ~/Downloads/"}}},
      {"ls nosuch/x", {}, {}},
      {"cd ./sr", {}, {{"src/", "cd src/"}}},
      {"ls ../proj/se", {}, {{"../proj/setup.py", "ls ../proj/setup.py"}}},
      {"ls " + proj + "/se", {}, {{proj + "/setup.py", "ls " + proj + "/setup.py"}}},
      // A link to a directory is offered as the link, and listed through when typed with "/".
      {"ls lin", {}, {{"linkdir", "ls linkdir"}}},
      {"ls linkdir/", {}, {{"linkdir/.env", "ls linkdir/.env"}, {"linkdir/Makefile", "ls linkdir/Makefile"},
                           {"linkdir/lib/", "ls linkdir/lib/"}, {"linkdir/main.c", "ls linkdir/main.c"}}},
      {"FOO=1 ls se", Argv{"ls", "se"}, {{"setup.py", "FOO=1 ls setup.py"}}},
      // Lines whose last word is not their tail cannot be cut into a command.
      {"ls s ", Argv{"ls", "s"}, {}},
      {"s", Argv{"some/much/longer/word"}, {}},
  };
}

TEST(PathCompletions, CompleteTheLastWordFromTheSessionDirectory) {
  InputFixture f(projectHome());
  // The link target "src" is relative, so it resolves against proj itself.
  std::filesystem::create_directory_symlink("src", f.daemon.hostHome() + "/proj/linkdir");
  // cd sets the session directory, so relative words in the cases below complete from ~/proj.
  ASSERT_TRUE(f.term.runToFinish(f.watcher, {"cd proj", {"cd", "proj"}}).is_object());
  for (const auto& c : pathCases(f.daemon.home() + "/proj")) {
    std::string text = typeLine(f.term, f.watcher, c.cmd, c.argv);
    // An empty text means the wait for this line's update ran out.
    ASSERT_FALSE(text.empty()) << "no inputUpdate for " << c.cmd;
    EXPECT_EQ(json::parse(text)["pathCompletions"], pathCompletions(c.expected)) << c.cmd;
  }
  // A failed lookup might still send an empty list that happens to equal an expected {}, so the
  // log is checked as well.
  EXPECT_EQ(f.daemon.logText().find("failed to get path completions"), std::string::npos) << f.daemon.logText();
}

// While a quote is open the client sends [] for the parsed line: the update still succeeds,
// with completions from the text alone and none from paths.
TEST(InputUpdate, LineWithAnOpenQuoteIsAnsweredNormally) {
  InputFixture f(projectHome());
  ASSERT_TRUE(f.term.runToFinish(f.watcher, {"echo 'it is'", {"echo", "it is"}}).is_object());
  // Only "echo 'it" is a prefix of the history entry "echo 'it is'". The other two lines match
  // nothing, hence the expected count of 0 for them.
  for (const std::string cmd : {"echo 'it", "ls \"pro", "echo 'a' 'b"}) {
    const size_t before = f.watcher.count();
    // parsedCmd is an array here rather than the object with env and argv that the other bodies
    // carry.
    json body = {{"termID", f.term.termID}, {"execID", f.term.nextExecID}, {"cmd", cmd}, {"parsedCmd", json::array()}};
    auto reply = postJSON("/1/updateInput", body);
    EXPECT_EQ(reply.status, 200) << cmd << ": " << reply.body;
    EXPECT_EQ(reply.body, R"({"success":true})") << cmd;
    auto m = f.watcher.waitFor(
        [&](const json& u) { return u.value("type", "") == "inputUpdate" && u.value("cmd", "") == cmd; }, 10000,
        before);
    ASSERT_TRUE(m.is_object()) << cmd;
    EXPECT_EQ(m["parsedCmd"], json::array()) << cmd;
    EXPECT_EQ(m["pathCompletions"], json::array()) << cmd;
    const size_t expected = cmd == "echo 'it" ? 1 : 0;
    ASSERT_EQ(m["historyCompletions"].size(), expected) << m.dump();
    if (expected) {
      EXPECT_EQ(m["historyCompletions"][0]["command"], "echo 'it is'");
    }
  }
  // The last of the three lines became currentInput, even though none of them was parsed.
  EXPECT_EQ(f.term.view()["currentInput"], "echo 'a' 'b");
  // A run still needs a parsed line.
  json run = {{"termID", f.term.termID}, {"execID", f.term.nextExecID}, {"cmd", "echo 'it"}, {"parsedCmd", json::array()}};
  // /1/run refuses the same body that updateInput accepted, and its error text differs from
  // updateInput's parse error.
  auto refused = postJSON("/1/run", run);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["error"], "error parsing request body");
}

TEST(HistoryCompletions, RepeatedLineComesOnceWithItsLatestTime) {
  // In POSIX TZ syntax the sign is inverted, so "XST-5:30" is 5 h 30 min ahead of UTC, and
  // lastUsed must end in "+05:30".
  ScopedTZ zone("XST-5:30");
  InputFixture f;
  Watcher second(f.term.termID);
  const Line ls{"ls", {"ls"}};
  ASSERT_TRUE(f.term.runToFinish(f.watcher, ls).is_object());
  // The store keeps whole seconds: the later runs must fall in a later second than the first.
  const std::time_t first = std::time(nullptr);
  while (std::time(nullptr) == first) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(f.term.runToFinish(f.watcher, ls).is_object());
  // beforeLast and afterLast bracket the third run. The first run's second lies before beforeLast,
  // so passing the check shows that the latest time was kept.
  const std::time_t beforeLast = std::time(nullptr);
  ASSERT_TRUE(f.term.runToFinish(f.watcher, ls).is_object());
  const std::time_t afterLast = std::time(nullptr);
  // The saved label is expected as the only label completion when "l" is typed.
  auto saved = postJSON("/1/saveLabel", {{"command", "ls -la"}, {"label", "list all"}});
  ASSERT_EQ(saved.status, 200) << saved.body;

  std::string text = typeLine(f.term, f.watcher, "l");
  auto m = json::parse(text);
  // Three runs of "ls" collapse into one history entry.
  ASSERT_EQ(m["historyCompletions"].size(), 1u) << text;
  EXPECT_EQ(m["historyCompletions"][0]["command"], "ls");
  const std::string lastUsed = m["historyCompletions"][0]["lastUsed"];
  EXPECT_TRUE(lastUsed.ends_with("+05:30")) << lastUsed;
  auto seconds = parseRFC3339(lastUsed);
  ASSERT_TRUE(seconds) << lastUsed;
  EXPECT_GE(*seconds, beforeLast) << lastUsed;
  EXPECT_LE(*seconds, afterLast) << lastUsed;
  EXPECT_EQ(m["labelCompletions"], json::parse(R"([{"command":"ls -la","label":"list all"}])"));
  // The second watcher must get the identical message, completions included.
  ASSERT_TRUE(second.waitFor([&](const json& msg) { return msg == m; }).is_object());
}

TEST(Labels, SavedLabelsComeBackAsOftenAsSaved) {
  InputFixture f;
  auto save = [](const json& body) { return postJSON("/1/saveLabel", body); };
  // Saving the same pair twice stores it twice, as the two identical completions below show.
  for (int i = 0; i < 2; ++i) {
    auto reply = save({{"command", "make deploy"}, {"label", "deploy"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], "application/json");
    EXPECT_EQ(reply.body, R"({"success":true})");
  }
  // A save with an empty label and an extra member is still accepted.
  EXPECT_EQ(save({{"command", "rm -rf build"}, {"label", ""}, {"note", "ignored"}}).status, 200);
  EXPECT_EQ(save({{"command", ""}, {"label", "nothing"}}).status, 200);

  auto m = json::parse(typeLine(f.term, f.watcher, "dep"));
  const json deploy = {{"command", "make deploy"}, {"label", "deploy"}};
  // History is empty because this test runs no command.
  EXPECT_EQ(m["labelCompletions"], json::array({deploy, deploy}));
  EXPECT_EQ(m["historyCompletions"], json::array());
  // "%" matches every label, the empty one too.
  m = json::parse(typeLine(f.term, f.watcher, "%"));
  // The four are the two deploy saves, the save with the empty label and the save with the empty
  // command.
  EXPECT_EQ(m["labelCompletions"].size(), 4u) << m;
  EXPECT_NE(std::find(m["labelCompletions"].begin(), m["labelCompletions"].end(),
                      json({{"command", "rm -rf build"}, {"label", ""}})),
            m["labelCompletions"].end())
      << m;
  // Saving a label sends no message: the watcher saw the two input updates only.
  EXPECT_EQ(f.watcher.count(), 2u);
}

TEST(Labels, RefusedRequests) {
  Daemon daemon;
  struct Case {
    std::string body;
    std::string error;
  };
  // Wrong types and an extra object member give the parse error. Missing fields give their own
  // messages, and {} reports "no command", so command is checked before label.
  const std::vector<Case> cases = {
      {"not json", "couldn't parse request body"},
      {"[]", "couldn't parse request body"},
      {R"({"command":"ls","label":7})", "couldn't parse request body"},
      {R"({"command":null,"label":"x"})", "couldn't parse request body"},
      {R"({"command":"ls","label":"x","extra":{}})", "couldn't parse request body"},
      {R"({"label":"x"})", "bad request: no command"},
      {R"({})", "bad request: no command"},
      {R"({"command":"ls"})", "bad request: no label"},
  };
  for (const auto& c : cases) {
    auto reply = post("/1/saveLabel", c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(reply.headers["content-type"], "application/json") << c.body;
    EXPECT_EQ(reply.json(), json({{"error", c.error}})) << c.body;
  }
  // As in InputUpdate.RefusedRequests, the two address arguments make the daemon answer with 403.
  auto remote = request("POST", "/1/saveLabel", R"({"command":"ls","label":"x"})", {}, "127.0.0.1", "127.0.0.2");
  EXPECT_EQ(remote.status, 403);
  EXPECT_TRUE(remote.json()["error"].is_string()) << remote.body;
}

}  // namespace
}  // namespace murvel::e2e
