// Applying the daemon's session messages to a shared terminal's state: a table of message
// sequences and the state each must leave.
#include "terminal_state.h"

#include <gtest/gtest.h>

namespace murvel::relay {
namespace {

using nlohmann::json;

// A registered session with one finished execution, e0, whose 4 raw bytes match its rawEnd. Its
// env holds a secret value and its termID is t-1; the snapshot test checks that neither reaches
// viewers.
json registered() {
  return json::parse(R"({
    "terminalMetadata": {"termID": "t-1", "dir": "/home/ann", "nextExecID": "e1", "hostname": "box",
                         "env": {"SECRET_KEY": "hunter2", "PATH": ["/bin"]}, "share": {"publicLink": true, "githubRepoID": 0}},
    "executionHistory": [{"execID": "e0", "cmd": "echo hi", "finished": true, "exitCode": 0, "output": "hi\n",
                          "prompt": [{"value": "~", "bg": "", "fg": ""}], "raw": "hi\r\n", "rawEnd": 4}],
    "currentPrompt": [{"value": "$", "bg": "", "fg": ""}], "currentInput": ""})");
}

// applyStart ignores the extra hostname member but copies dir into the metadata.
json start(const std::string& id, const std::string& cmd) {
  return {{"type", "cmdStart"}, {"execID", id}, {"cmd", cmd}, {"dir", "/tmp"}, {"prompt", json::array()}, {"hostname", "box"}};
}
// rawStart is the chunk's offset within the command's raw bytes, and all is the whole text so far.
json update(const std::string& id, const std::string& chunk, const std::string& all, int rawStart) {
  return {{"type", "cmdUpdate"}, {"execID", id}, {"update", chunk}, {"all", all}, {"cleared", false}, {"rawStart", rawStart}};
}
// The prev output is empty, so after updates the updated output stays. The "#" prompt lets the
// snapshot test see the new current prompt.
json finish(const std::string& id, const std::string& next, int exitCode = 0) {
  return {{"type", "cmdFinish"}, {"execID", id}, {"prev", {{"execID", id}, {"cmd", ""}, {"dir", ""}, {"output", ""}, {"exitCode", 0}}},
          {"prompt", json::array({{{"value", "#"}, {"bg", ""}, {"fg", ""}}})}, {"nextExecID", next}, {"exitCode", exitCode}};
}

// What the last execution and the state must hold after a case; the test expects rawEnd to equal
// the length of lastRaw.
struct Expected {
  size_t executions;
  std::string lastOutput, lastRaw;
  bool lastFinished;
  std::string nextExecID;
  bool stopped = false;
  bool exited = false;
};

TEST(TerminalState, MessageSequences) {
  struct Case {
    const char* name;
    std::vector<json> messages;
    Expected want;
  };
  // Every case starts with e0 from the registration, so a count of 2 means one execution was
  // added.
  const Case cases[] = {
      {"nothing after registration", {}, {1, "hi\n", "hi\r\n", true, "e1"}},
      {"a command starts", {start("e1", "seq 3")}, {2, "", "", false, "e1"}},
      {"output arrives in pieces",
       {start("e1", "seq 3"), update("e1", "1\r\n", "1\n", 0), update("e1", "2\r\n3\r\n", "1\n2\n3\n", 3)},
       {2, "1\n2\n3\n", "1\r\n2\r\n3\r\n", false, "e1"}},
      {"a repeated piece is kept once",
       {start("e1", "x"), update("e1", "ab", "ab", 0), update("e1", "bcd", "abcd", 1)},
       {2, "abcd", "abcd", false, "e1"}},
      {"the command finishes",
       {start("e1", "false"), update("e1", "no\r\n", "no\n", 0), finish("e1", "e2", 256)},
       {2, "no\n", "no\r\n", true, "e2"}},
      {"a builtin with no output finishes", {start("e1", "cd /"), finish("e1", "e2")}, {2, "", "", true, "e2"}},
      {"a start given twice counts once", {start("e1", "x"), start("e1", "x")}, {2, "", "", false, "e1"}},
      {"an update for an unknown execution changes nothing", {update("zz", "a", "a", 0)}, {1, "hi\n", "hi\r\n", true, "e1"}},
      {"unknown message types change nothing", {json{{"type", "somethingNew"}, {"x", 1}}}, {1, "hi\n", "hi\r\n", true, "e1"}},
      {"sharing stops", {json{{"type", "stopSharing"}}}, {1, "hi\n", "hi\r\n", true, "e1", true}},
      {"the terminal exits", {start("e1", "exit"), json{{"type", "exitSession"}, {"execID", "e1"}}}, {2, "", "", false, "e1", false, true}},
  };
  // Each case starts from a fresh registration, so the cases cannot affect one another.
  for (const auto& c : cases) {
    auto state = stateFromSession(registered());
    ASSERT_TRUE(state.ok()) << state.error().text();
    for (const auto& m : c.messages) {
      auto err = applyMessage(*state, m);
      ASSERT_FALSE(err) << c.name << ": " << err->text();
    }
    ASSERT_EQ(state->executions.size(), c.want.executions) << c.name;
    const auto& last = state->executions.back();
    EXPECT_EQ(last.output, c.want.lastOutput) << c.name;
    EXPECT_EQ(last.raw, c.want.lastRaw) << c.name;
    // This holds because each case sends its pieces from offset 0 with no gap. In the
    // repeated-piece case, "ab" and then "bcd" at 1 leave "abcd" with rawEnd 4.
    EXPECT_EQ(last.rawEnd, static_cast<std::int64_t>(c.want.lastRaw.size())) << c.name;
    EXPECT_EQ(last.finished, c.want.lastFinished) << c.name;
    EXPECT_EQ(state->metadata["nextExecID"], c.want.nextExecID) << c.name;
    EXPECT_EQ(state->stopped, c.want.stopped) << c.name;
    EXPECT_EQ(state->exited, c.want.exited) << c.name;
  }
}

TEST(TerminalState, BadMessagesAreRefusedAndChangeNothing) {
  // Each is refused for one reason: not an object, no type, a numeric type, a start without
  // execID, an update whose all is a number, and a finish without nextExecID.
  const json bad[] = {json::array(), json("text"), json{{"execID", "e1"}}, json{{"type", 5}},
                      json{{"type", "cmdStart"}}, json{{"type", "cmdUpdate"}, {"execID", "e0"}, {"all", 7}},
                      json{{"type", "cmdFinish"}, {"execID", "e0"}}};
  for (const auto& m : bad) {
    auto state = stateFromSession(registered());
    EXPECT_TRUE(applyMessage(*state, m).has_value()) << m.dump();
    // Comparing whole snapshots with a fresh registration shows that a refused message changed
    // nothing, not even the metadata that cmdFinish writes.
    EXPECT_EQ(viewerSnapshot(*state, "v"), viewerSnapshot(*stateFromSession(registered()), "v")) << m.dump();
  }
}

TEST(TerminalState, SnapshotForViewersHidesTheTerminalIdAndEnvironment) {
  auto state = stateFromSession(registered());
  ASSERT_FALSE(applyMessage(*state, start("e1", "seq 2")));
  ASSERT_FALSE(applyMessage(*state, update("e1", "1\r\n2\r\n", "1\n2\n", 0)));
  ASSERT_FALSE(applyMessage(*state, finish("e1", "e2", 0)));
  // The snapshot must hold neither the secret from env nor the terminal's own id.
  const std::string text = viewerSnapshot(*state, "share-9");
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("t-1"), std::string::npos);
  json view = json::parse(text);
  EXPECT_EQ(view["terminalMetadata"]["termID"], "share-9");
  EXPECT_EQ(view["terminalMetadata"]["nextExecID"], "e2");
  EXPECT_EQ(view["terminalMetadata"]["hostname"], "box");
  ASSERT_EQ(view["executionHistory"].size(), 2u);
  EXPECT_EQ(view["executionHistory"][1]["output"], "1\n2\n");
  EXPECT_EQ(view["executionHistory"][1]["raw"], "1\r\n2\r\n");
  EXPECT_EQ(view["executionHistory"][1]["finished"], true);
  EXPECT_EQ(view["currentPrompt"][0]["value"], "#");
}

TEST(TerminalState, RawOutputBeyondTheLimitIsDroppedNotKept) {
  auto state = stateFromSession(registered());
  ASSERT_FALSE(applyMessage(*state, start("e1", "yes")));
  const std::string chunk(1 << 20, 'y');
  // The loop sends nine 1 MiB chunks (i from 0 to 8) at back-to-back offsets; the ninth takes the
  // raw bytes past 8 MiB, so they are dropped.
  for (int i = 0; i <= static_cast<int>(kMaxRawBytes >> 20); ++i) {
    ASSERT_FALSE(applyMessage(*state, update("e1", chunk, "tail", i << 20)));
  }
  EXPECT_FALSE(state->executions.back().rawKept);
  EXPECT_TRUE(state->executions.back().raw.empty());
  json view = json::parse(viewerSnapshot(*state, "v"));
  EXPECT_FALSE(view["executionHistory"][1].contains("raw"));
  // The output still follows the latest all text after the raw bytes were dropped.
  EXPECT_EQ(view["executionHistory"][1]["output"], "tail");
}

TEST(TerminalState, ManyLargeOutputsStayWithinTheStateBound) {
  auto state = stateFromSession(registered());
  const std::string big(4u << 20, 'z');
  // Twenty runs of 8 MiB each (4 MiB of output plus 4 MiB of raw bytes) against the 64 MiB bound,
  // so trim must drop raw bytes and then whole executions.
  const int runs = static_cast<int>(kMaxStateBytes / big.size()) + 4;
  for (int i = 1; i <= runs; ++i) {
    const std::string id = "e" + std::to_string(i);
    ASSERT_FALSE(applyMessage(*state, start(id, "cat big")));
    ASSERT_FALSE(applyMessage(*state, update(id, big, big, 0)));
    ASSERT_FALSE(applyMessage(*state, finish(id, "n" + std::to_string(i))));
  }
  size_t total = 0;
  for (const auto& e : state->executions) total += e.output.size() + e.raw.size();
  EXPECT_LE(total, kMaxStateBytes);
  EXPECT_EQ(state->executions.back().output, big) << "the newest output was given up";
  EXPECT_EQ(state->executions.back().raw, big) << "the newest raw bytes were given up";
  // Fewer than the 21 executions made (e0 plus 20) remain, so some were removed.
  EXPECT_LT(state->executions.size(), static_cast<size_t>(runs) + 1);
}

TEST(TerminalState, ViewersGetInputUpdatesWithoutTheOwnersCompletions) {
  json input = {{"type", "inputUpdate"}, {"termID", "t-1"}, {"execID", "e1"}, {"cmd", "git pu"},
                {"historyCompletions", json::array({{{"cmd", "export TOKEN=secret"}}})}};
  // The forwarded message loses both the completion list and termID.
  json forwarded = json::parse(forViewers(input, input.dump()));
  EXPECT_EQ(forwarded, (json{{"type", "inputUpdate"}, {"execID", "e1"}, {"cmd", "git pu"}}));
  json other = start("e1", "ls");
  // Any other message comes back as the same text.
  EXPECT_EQ(forViewers(other, other.dump()), other.dump());
}

TEST(TerminalState, RegistrationMustNameTheTerminal) {
  // Each fails: not an object, no metadata, no termID, a numeric termID, and a history item that
  // is not an object.
  for (const char* text : {R"([])", R"({})", R"({"terminalMetadata":{}})", R"({"terminalMetadata":{"termID":3}})",
                           R"({"terminalMetadata":{"termID":"t"},"executionHistory":[1]})"}) {
    EXPECT_FALSE(stateFromSession(json::parse(text)).ok()) << text;
  }
}

}  // namespace
}  // namespace murvel::relay
