// The output writer's batching and its bound on output read ahead of what was sent.
#include "run/exec_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "unit/log_capture.h"

namespace murvel::run {
namespace {

struct Update {
  std::string text;
  size_t rawStart;
  bool cleared;
  std::optional<std::string> all;  // the whole output, for a recipient that is not lean
};

// Records the updates; while held, post waits (standing in for a sending thread that stalls).
class Recorder : public MessageSink {
 public:
  bool post(OutgoingPtr message) override {
    auto json = nlohmann::json::parse(message->joined());
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !held_; });
    std::optional<std::string> all;
    if (json.contains("all")) all = json["all"];
    updates_.push_back({json["update"], json["rawStart"], json["cleared"], all});
    changed_.notify_all();
    return true;
  }
  void close() override {}
  bool isOpen() const override { return true; }
  void onClosed(std::function<void()>) override {}

  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  void waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return updates_.size() >= count; });
  }
  std::vector<Update> updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<Update> updates_;
};

// A session with one recipient and its running execution "e1".
std::pair<session::SessionPtr, session::ExecutionPtr> running(std::shared_ptr<Recorder> recipient, bool lean) {
  session::TerminalMetadata metadata;
  metadata.id = "t";
  metadata.nextExecID = "e1";
  auto session = std::make_shared<session::TerminalSession>(metadata, session::Prompt{});
  session->addRecipient(std::move(recipient), false, lean);
  auto execution = std::get<session::ExecutionPtr>(session->acceptLine({"e1", "cat", {}}));
  return {session, execution};
}

class ExecWriterTest : public ::testing::Test {
 protected:
  ExecWriterTest() { std::tie(session, execution) = running(recorder, false); }

  // The updates joined, checking that each continues the one before.
  std::string joined() {
    std::string all;
    for (const auto& u : recorder->updates()) {
      EXPECT_EQ(u.rawStart, all.size());
      all += u.text;
    }
    return all;
  }

  testing::LogCapture log;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  session::SessionPtr session;
  session::ExecutionPtr execution;
};

TEST_F(ExecWriterTest, SmallWritesGatherUntilTheProgramPauses) {
  ExecWriter writer(session, execution);
  for (const char* chunk : {"a", "b", "c\n"}) writer.Write(chunk);
  writer.programPaused();
  recorder->waitFor(1);
  writer.Write("d");
  writer.Write("\x1b[2Je");
  writer.finish();
  const auto updates = recorder->updates();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].text, "abc\n");
  EXPECT_FALSE(updates[0].cleared);
  EXPECT_EQ(updates[1].text, "d\x1b[2Je");
  EXPECT_TRUE(updates[1].cleared);
  EXPECT_EQ(updates[1].rawStart, 4u);
}

// A character cut between two reads waits for its end; bytes that are not UTF-8 are replaced.
TEST_F(ExecWriterTest, UpdatesCarryWholeCharacters) {
  ExecWriter writer(session, execution);
  writer.Write("caf\xC3");
  writer.programPaused();
  writer.Write("\xA9 \xFF!");
  writer.Write("\xE2\x82");
  writer.finish();
  const auto updates = recorder->updates();
  ASSERT_GE(updates.size(), 1u);
  EXPECT_EQ(updates[0].text.substr(0, 3), "caf");
  EXPECT_EQ(joined(), "caf\xC3\xA9 \xEF\xBF\xBD!\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Without a pause, each update is at least as large as the output sent before it (from 32 KB),
// so a flood goes out in few updates; finish() returns once the last one is out.
TEST_F(ExecWriterTest, AFloodGoesOutInGrowingBatches) {
  const std::string chunk(4096, 'x');
  constexpr size_t kTotal = 1 << 20;
  ExecWriter writer(session, execution);
  for (size_t written = 0; written < kTotal; written += chunk.size()) writer.Write(chunk);
  writer.finish();
  const auto updates = recorder->updates();
  EXPECT_EQ(joined().size(), kTotal);
  size_t sent = 0;
  for (size_t i = 0; i + 1 < updates.size(); ++i) {
    EXPECT_GE(updates[i].text.size(), std::clamp<size_t>(sent, 32 << 10, 4 << 20)) << "update " << i;
    sent += updates[i].text.size();
  }
  EXPECT_LE(updates.size(), 10u);
}

// Whether a thread of this process sleeps (waits on a lock or condition).
bool sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// While sending stalls, the reader stops once about 1 MB waits, and nothing is lost.
TEST_F(ExecWriterTest, ReadAheadIsBoundedWhileSendingStalls) {
  const std::string chunk(64 << 10, 'y');
  constexpr size_t kTotal = 3 << 20;
  std::atomic<size_t> written{0};
  std::atomic<pid_t> readerTid{0};
  auto writer = std::make_unique<ExecWriter>(session, execution);
  recorder->hold(true);
  std::thread reader([&] {
    readerTid = ::gettid();
    for (size_t n = 0; n < kTotal; n += chunk.size()) written += writer->Write(chunk);
  });
  // The reader either blocks (the bound holds) or writes everything (it does not).
  while (readerTid == 0 || (written < kTotal && !sleeping(readerTid))) std::this_thread::yield();
  const size_t readAhead = written;
  recorder->hold(false);
  reader.join();
  writer->finish();
  // The batch held by the stalled sender and the one gathered behind it, each about 1 MB.
  EXPECT_LE(readAhead, 2 * ((1u << 20) + chunk.size())) << readAhead;
  EXPECT_EQ(joined().size(), kTotal);
}

// With lean recipients only, the whole output is neither sent nor escaped; a recipient that
// takes it gets all of it from the next update on.
TEST_F(ExecWriterTest, TheWholeOutputGoesOnlyToWhoTakesIt) {
  auto lean = std::make_shared<Recorder>();
  auto [leanSession, leanExecution] = running(lean, true);
  ExecWriter writer(leanSession, leanExecution);
  writer.Write("abc\n");
  writer.programPaused();
  lean->waitFor(1);
  auto full = std::make_shared<Recorder>();
  leanSession->addRecipient(full, false);
  writer.Write("def");
  writer.programPaused();
  full->waitFor(1);
  writer.finish();
  const auto leanSeen = lean->updates();
  ASSERT_EQ(leanSeen.size(), 2u);
  EXPECT_EQ(leanSeen[0].text, "abc\n");
  EXPECT_FALSE(leanSeen[0].all);
  EXPECT_EQ(leanSeen[1].text, "def");
  EXPECT_FALSE(leanSeen[1].all);
  const auto fullSeen = full->updates();
  ASSERT_EQ(fullSeen.size(), 1u);
  EXPECT_EQ(fullSeen[0].text, "def");
  EXPECT_EQ(fullSeen[0].all, "abc\ndef");
  // The whole output, escaped, for the finishing message.
  std::string escaped;
  for (const auto& part : writer.escapedOutput()) escaped += *part;
  EXPECT_EQ(escaped, "abc\\ndef");
}

}  // namespace
}  // namespace murvel::run
