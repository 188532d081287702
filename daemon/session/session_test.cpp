/*
 * Tests that drive a TerminalSession and Registry through their public calls, together with the
 * OutboundQueue, the UTF-8 helpers and ExecutionOutput they rely on. RecordingSink stands in for a
 * watcher's connection and EchoLink for a remote daemon, so each test can check what reached whom.
 * Recipients are dropped when a post fails or their close callback runs. The queue tests push
 * cmdUpdate messages built by update() and read back merged JSON. The output tests compare what a
 * bounded ExecutionOutput keeps with every byte it was given.
 */
#include "session/session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "core/outbound_queue.h"
#include "session/messages.h"

namespace murvel::session {
namespace {

// A recipient that records what reaches it and can be told to refuse.
class RecordingSink : public MessageSink {
 public:
  // Returning false while closed is the signal a session uses to drop a recipient during a
  // broadcast.
  bool post(OutgoingPtr message) override {
    if (!open) return false;
    received.push_back(message->joined());
    return true;
  }
  void close() override {
    open = false;
    closedNormally = true;
  }
  bool isOpen() const override { return open; }
  // Keeps the callback the session registers in addRecipient, so a test can fire it as if the
  // connection had closed.
  void onClosed(std::function<void()> callback) override { closedCallback = std::move(callback); }

  std::vector<std::string> received;
  bool open = true;
  bool closedNormally = false;
  std::function<void()> closedCallback;
};

// nextExecID starts at "e1", so the first acceptLine with "e1" is the one the session accepts.
std::shared_ptr<TerminalSession> newSession() {
  TerminalMetadata metadata;
  metadata.id = "t";
  metadata.nextExecID = "e1";
  return std::make_shared<TerminalSession>(metadata, Prompt{});
}

TEST(Broadcast, AGoneRecipientIsDroppedAndTheOthersStillReceive) {
  auto session = newSession();
  auto gone = std::make_shared<RecordingSink>();
  auto healthy = std::make_shared<RecordingSink>();
  session->addRecipient(gone, false);
  session->addRecipient(healthy, false);
  // The first broadcast fails on this recipient, so the session drops it. Opening it again
  // afterwards does not bring it back.
  gone->open = false;
  session->broadcast("one");
  gone->open = true;  // dropped already: it gets nothing more
  session->broadcast("two");
  EXPECT_TRUE(gone->received.empty());
  EXPECT_EQ(healthy->received, (std::vector<std::string>{"one", "two"}));
}

TEST(Broadcast, ARecipientThatClosesIsRemovedAtOnce) {
  auto session = newSession();
  auto watcher = std::make_shared<RecordingSink>();
  session->addRecipient(watcher, false);
  EXPECT_FALSE(session->idleSince());
  // Running the callback the session gave in addRecipient removes the only recipient, so with no
  // program running the session has an idle time.
  watcher->closedCallback();
  EXPECT_TRUE(session->idleSince());
  session->broadcast("after");
  EXPECT_TRUE(watcher->received.empty());
}

TEST(Sharing, StopTellsEveryoneAndClosesOnlyWatchersOnOtherMachines) {
  auto session = newSession();
  auto local = std::make_shared<RecordingSink>();
  auto remote = std::make_shared<RecordingSink>();
  session->addRecipient(local, false);
  session->addRecipient(remote, true);
  // This audience makes openToOtherMachines true, which the next line checks.
  session->setShare({false, true, 0});
  EXPECT_TRUE(session->openToOtherMachines());
  session->stopSharing();
  EXPECT_FALSE(session->openToOtherMachines());
  EXPECT_EQ(local->received, std::vector<std::string>{std::string(kStopSharing)});
  EXPECT_EQ(remote->received, std::vector<std::string>{std::string(kStopSharing)});
  EXPECT_TRUE(remote->closedNormally);
  EXPECT_FALSE(local->closedNormally);
  // Only the local watcher is still a recipient, so it reaches 2 messages while the closed remote
  // one stays at 1.
  session->broadcast("later");
  EXPECT_EQ(remote->received.size(), 1u);
  EXPECT_EQ(local->received.size(), 2u);
}

TEST(AcceptLine, OnlyTheCurrentExecIDIsAcceptedOnce) {
  auto session = newSession();
  auto first = session->acceptLine({"e1", "ls", {}});
  ASSERT_TRUE(std::holds_alternative<ExecutionPtr>(first));
  // The first call renewed nextExecID, so the same "e1" no longer matches and is refused.
  auto again = session->acceptLine({"e1", "ls", {}});
  ASSERT_TRUE(std::holds_alternative<Refusal>(again));
  EXPECT_EQ(std::get<Refusal>(again).text, "invalid execID");
  EXPECT_NE(session->metadata().nextExecID, "e1");
}

// The line a page that joins gets back: the one being typed for the next execution only.
TEST(CurrentInput, IsTheNextLineNotOneAlreadyRun) {
  auto session = newSession();
  auto currentInput = [&] { return nlohmann::json::parse(session->serialize())["currentInput"]; };
  session->setInput("e1", "sleep 30");
  EXPECT_EQ(currentInput(), "sleep 30");
  // Running the line for "e1" clears the line being typed, as the next check shows.
  ASSERT_TRUE(std::holds_alternative<ExecutionPtr>(session->acceptLine({"e1", "sleep 30", {}})));
  EXPECT_EQ(currentInput(), "");
  // An update that left the page before the run but arrives after it.
  session->setInput("e1", "sleep 30");
  EXPECT_EQ(currentInput(), "");
  session->setInput(session->metadata().nextExecID, "ec");
  EXPECT_EQ(currentInput(), "ec");
}

TEST(Registry, RemovesOnlySessionsIdleLongEnough) {
  Registry registry;
  auto idle = newSession();
  TerminalMetadata watchedMetadata;
  watchedMetadata.id = "watched";
  auto watched = std::make_shared<TerminalSession>(watchedMetadata, Prompt{});
  watched->addRecipient(std::make_shared<RecordingSink>(), false);
  registry.insert(idle);
  registry.insert(watched);
  const auto now = Clock::now();
  // Both sessions became active at construction, moments before now, so neither has been idle for
  // 24 hours yet.
  EXPECT_TRUE(registry.removeIdle(now, std::chrono::hours(24)).empty());
  // 25 hours on, "t" has been idle since before now+1h and is removed. "watched" has a recipient,
  // so idleSince is empty and it stays.
  EXPECT_EQ(registry.removeIdle(now + std::chrono::hours(25), std::chrono::hours(24)), std::vector<std::string>{"t"});
  EXPECT_EQ(registry.size(), 1u);
}

// Builds an update for execution "x" with one piece of `text` and its length, the whole output
// `all` and a merge bound of 8 bytes.
UpdateContent update(const std::string& text, size_t rawStart, const std::string& all) {
  UpdateContent content;
  content.execID = "x";
  content.update.push_back({makePart(text), text.size()});
  content.all.push_back(makePart(all));
  content.rawStart = rawStart;
  content.maxUpdateBytes = 8;
  return content;
}

// A recipient that is behind gets one update saying everything since, within the bound.
TEST(OutboundQueue, UpdatesOfOneExecutionMergeWhileWaiting) {
  OutboundQueue queue(1 << 20);
  queue.push(cmdUpdate(update("ab", 0, "ab")));
  queue.push(cmdUpdate(update("cd", 2, "abcd")));
  queue.push(cmdUpdate(update("ef", 4, "abcdef")));
  // Three pieces of 2 bytes make 6, within the 8-byte bound, so all merge into one message.
  // rawStart is the first one's 0, and `all` comes from the newest.
  ASSERT_EQ(queue.size(), 1u);
  auto merged = nlohmann::json::parse(queue.take()->joined());
  EXPECT_EQ(merged["update"], "abcdef");
  EXPECT_EQ(merged["all"], "abcdef");
  EXPECT_EQ(merged["rawStart"], 0);
  EXPECT_EQ(merged["cleared"], false);
}

TEST(OutboundQueue, MergedUpdatesKeepOnlyTheNewestPiecesBeyondTheBound) {
  OutboundQueue queue(1 << 20);
  // Pieces of 3 bytes start at 0, 3, 6, 9 and 12. Only the newest two fit in 8 bytes (a third
  // would make 9), so the merged update begins at 9.
  for (size_t i = 0; i < 5; ++i) queue.push(cmdUpdate(update("abc", i * 3, "all")));
  auto merged = nlohmann::json::parse(queue.take()->joined());
  EXPECT_EQ(merged["update"], "abcabc");
  EXPECT_EQ(merged["rawStart"], 9);
}

TEST(OutboundQueue, OtherMessagesKeepTheirOrderAndAreNeverMerged) {
  OutboundQueue queue(1 << 20);
  queue.push(cmdUpdate(update("a", 0, "a")));
  queue.push(Outgoing::text("finish"));
  queue.push(cmdUpdate(update("b", 1, "ab")));
  queue.push(inputUpdate("first"));
  queue.push(inputUpdate("second"));
  std::vector<std::string> order;
  while (!queue.empty()) order.push_back(queue.take()->joined());
  // Five pushes leave four messages, with "finish" still second and the newest input update last.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[1], "finish");
  EXPECT_EQ(order[3], "second");
}

TEST(OutboundQueue, RefusesBeyondItsBound) {
  OutboundQueue queue(10);
  // The bound is inclusive: exactly 10 bytes fit, and one more byte is refused.
  EXPECT_TRUE(queue.push(Outgoing::text("0123456789")));
  EXPECT_FALSE(queue.push(Outgoing::text("x")));
}

struct Utf8Case {
  std::string bytes;
  size_t completePrefix;
  std::string valid;
};

TEST(Utf8, CompletePrefixAndReplacement) {
  const std::vector<Utf8Case> cases = {
      {"abc", 3, "abc"},
      {"a\xc3", 1, "a\xef\xbf\xbd"},                       // é cut after its first byte
      {"\xe6\x97", 0, "\xef\xbf\xbd\xef\xbf\xbd"},         // 日 cut short
      {"x\xf0\x9f\x99", 1, "x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf0\x9f\x99\x82", 4, "\xf0\x9f\x99\x82"},         // 🙂 whole
      {"\xff" "a", 2, "\xef\xbf\xbd" "a"},                 // invalid, not incomplete
      {"\xc0\xaf", 2, "\xef\xbf\xbd\xef\xbf\xbd"},         // overlong
      {"\xed\xa0\x80", 3, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(completeUtf8Prefix(c.bytes), c.completePrefix) << c.bytes;
    EXPECT_EQ(validUtf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid == c.bytes) << c.bytes;
    // The same bytes after runs of ASCII, where the check goes eight bytes at a time.
    const std::string padded = std::string(13, 'a') + c.bytes + std::string(9, 'b');
    // 13 bytes of padding put each case's bytes at offset 5 of the second eight-byte block, so
    // longer cases cross into the next block.
    EXPECT_EQ(isValidUtf8(padded), c.valid == c.bytes) << c.bytes;
  }
}

TEST(ExecutionOutput, DropsOldLinesBeyondTheLimitAndSaysHowMuch) {
  ExecutionOutput output(64);
  std::string all;
  for (int i = 0; i < 100; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    all += line;
    output.append(line);
  }
  const std::string text = output.text();
  // Once old lines are dropped, the text opens with a notice line, and everything after its
  // newline is a suffix of what was appended.
  EXPECT_EQ(text.rfind("[murvel: ", 0), 0u) << text;
  EXPECT_NE(text.find("bytes of earlier output dropped]\n"), std::string::npos);
  EXPECT_TRUE(all.ends_with(text.substr(text.find('\n') + 1)));
  EXPECT_LE(output.raw().size(), 64u);
  // rawEnd counts every byte ever appended, including the dropped ones, so it equals the full
  // length.
  EXPECT_EQ(output.rawEnd(), all.size());
  EXPECT_TRUE(all.ends_with(output.raw()));
  EXPECT_EQ(output.raw().front(), 'l');  // cut at a line's start
}

// The raw bytes are kept once while they equal the text; whether kept once or apart, they are
// the newest bytes received, within the limit, beginning on a character.
TEST(ExecutionOutput, RawBytesAreTheNewestBytesReceived) {
  static constexpr std::string_view kPieces[] = {"line\r\n", "12345678", "\xc3\xa9\xe6\x97\xa5", "\r\n",
                                                 "\x1b[31mred\x1b[0m", "\x1b[3G", "\x1b[K", "\b"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    // Some runs stay plain; the others meet a control sequence at some point.
    const size_t kinds = seed % 2 ? 4 : std::size(kPieces);
    std::uniform_int_distribution<size_t> piece(0, kinds - 1);
    ExecutionOutput output(256);
    std::string all;
    for (int i = 0; i < 400; ++i) {
      std::string chunk;
      for (int n = 0; n < 5; ++n) chunk += kPieces[piece(random)];
      const auto appended = output.append(chunk);
      // Each append reports where its chunk starts in the whole stream, which is the byte count
      // before it.
      ASSERT_EQ(appended.rawStart, all.size()) << seed;
      all += chunk;
      const std::string raw = output.raw();
      ASSERT_EQ(output.rawEnd(), all.size()) << seed;
      ASSERT_LE(raw.size(), 256u) << seed;
      ASSERT_TRUE(all.ends_with(raw)) << seed;
      // A byte whose top two bits are 10 continues a UTF-8 character, so the kept bytes must never
      // start with one.
      ASSERT_TRUE(raw.empty() || (static_cast<unsigned char>(raw.front()) & 0xc0) != 0x80) << seed;
    }
    // For plain runs, the text read back from the buffer must equal the raw bytes, since they are
    // stored once.
    if (seed % 2) EXPECT_EQ(output.raw(), output.read([](const auto& buffer, size_t, const std::string&) {
      return std::string(buffer.Bytes());
    })) << "plain output keeps its raw bytes as its text";
  }
}

}  // namespace
}  // namespace murvel::session

namespace murvel::session {
namespace {

// A link that answers every forward with what it was sent, and counts its closings.
class EchoLink : public RemoteLink {
 public:
  // Echoes the route and body joined by a space, so a test can see exactly what was forwarded.
  std::variant<std::string, Refusal> forward(std::string_view route, std::string body) override {
    return std::string(route) + " " + body;
  }
  void close() override { ++closed; }
  int closed = 0;
};

TEST(RemoteState, LinesGoToTheLinkOnlyWhileTheSessionIsRemote) {
  auto session = newSession();
  // A local session has no link, so nothing is forwarded and the caller handles the request
  // itself.
  EXPECT_FALSE(session->forwardIfRemote("/1/run", "{}"));
  auto link = std::make_shared<EchoLink>();
  TerminalMetadata remote;
  remote.hostname = "far";
  session->goRemote(remote, link);
  EXPECT_EQ(session->remoteMetadata()->hostname, "far");
  auto answer = session->forwardIfRemote("/1/run", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<std::string>(*answer), "/1/run {}");

  // Only the link the session has can bring it home, once.
  EchoLink stranger;
  // comeHome compares the link pointer, so a different link cannot end the remote state.
  EXPECT_FALSE(session->comeHome(&stranger));
  EXPECT_TRUE(session->comeHome(link.get()));
  EXPECT_FALSE(session->comeHome(link.get()));
  EXPECT_FALSE(session->remoteMetadata());
  EXPECT_FALSE(session->forwardIfRemote("/1/run", "{}"));
  EXPECT_EQ(link->closed, 0);  // closing is the caller's, after it came home
}

TEST(RemoteState, AnEndedOrReplacedLinkIsClosed) {
  auto first = std::make_shared<EchoLink>();
  auto second = std::make_shared<EchoLink>();
  {
    auto session = newSession();
    session->goRemote(TerminalMetadata{}, first);
    session->goRemote(TerminalMetadata{}, second);
    // Replacing a link closes the old one straight away.
    EXPECT_EQ(first->closed, 1);
    EXPECT_EQ(second->closed, 0);
  }
  // Destroying the session while it is remote closes the link it still holds.
  EXPECT_EQ(second->closed, 1);
}

}  // namespace
}  // namespace murvel::session
