// Broadcast to recipients that are slow, fail, or come and go while several threads send.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/outbound_queue.h"
#include "session/messages.h"
#include "session/session.h"

namespace murvel::session {
namespace {

// A recipient like a watcher's websocket: a bounded queue and a writer thread that delivers
// only while the test lets it. Falling too far behind gives it up, from inside post.
class SlowSink : public MessageSink {
 public:
  explicit SlowSink(size_t maxBytes) : queue_(maxBytes), writer_([this] { write(); }) {}
  ~SlowSink() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
  }

  bool post(OutgoingPtr message) override {
    std::function<void()> ended;
    {
      std::lock_guard lock(mutex_);
      if (!open_) return false;
      if (queue_.push(std::move(message))) {
        changed_.notify_all();
        return true;
      }
      // A connection given up sends nothing more.
      open_ = false;
      while (!queue_.empty()) queue_.take();
      ended = std::exchange(onClosed_, nullptr);
    }
    if (ended) ended();
    return false;
  }
  void close() override {}
  bool isOpen() const override {
    std::lock_guard lock(mutex_);
    return open_;
  }
  void onClosed(std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    onClosed_ = std::move(callback);
  }

  // Lets the writer deliver everything queued, and waits until it has.
  std::vector<std::string> deliver() {
    std::unique_lock lock(mutex_);
    flowing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return queue_.empty(); });
    flowing_ = false;
    return delivered_;
  }

 private:
  void write() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || (flowing_ && !queue_.empty()); });
      if (stopping_) return;
      delivered_.push_back(queue_.take()->joined());
      changed_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  OutboundQueue queue_;
  std::vector<std::string> delivered_;
  std::function<void()> onClosed_;
  bool open_ = true, flowing_ = false, stopping_ = false;
  std::thread writer_;
};

// Delivers at once; safe to post to from several threads.
class FastSink : public MessageSink {
 public:
  bool post(OutgoingPtr message) override {
    std::lock_guard lock(mutex_);
    received.push_back(message->joined());
    return true;
  }
  void close() override {}
  bool isOpen() const override { return true; }
  void onClosed(std::function<void()>) override {}
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex_);
    return received;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> received;
};

SessionPtr newSession() {
  TerminalMetadata metadata;
  metadata.id = "t";
  metadata.nextExecID = "e1";
  return std::make_shared<TerminalSession>(metadata, Prompt{});
}

OutgoingPtr update(size_t rawStart, const std::string& text) {
  UpdateContent content;
  content.execID = "e1";
  content.update.push_back({makePart(text), text.size()});
  content.all.push_back(makePart("all"));
  content.rawStart = rawStart;
  content.maxUpdateBytes = 1 << 20;
  return cmdUpdate(std::move(content));
}

// The writer is stopped, so a broadcast that waited for it would never return.
TEST(Broadcast, ASlowRecipientGetsMergedUpdatesAndHoldsUpNobody) {
  auto session = newSession();
  auto slow = std::make_shared<SlowSink>(1 << 20);
  auto fast = std::make_shared<FastSink>();
  session->addRecipient(slow, false);
  session->addRecipient(fast, false);
  std::string all;
  for (size_t i = 0; i < 100; ++i) {
    const std::string text = std::to_string(i) + " ";  // parts are escaped already
    session->broadcast(update(all.size(), text));
    all += text;
  }
  session->broadcast("finished");
  EXPECT_EQ(fast->taken().size(), 101u);
  const auto delivered = slow->deliver();
  ASSERT_EQ(delivered.size(), 2u);
  const auto merged = nlohmann::json::parse(delivered[0]);
  EXPECT_EQ(merged["update"], all);
  EXPECT_EQ(merged["rawStart"], 0);
  EXPECT_EQ(delivered[1], "finished");
}

// A lean watcher gets the same messages without the whole output repeated, also once its
// updates have merged while it was behind; everybody else gets every member.
TEST(Broadcast, LeanRecipientsGetUpdatesAndFinishWithoutTheWholeOutput) {
  auto session = newSession();
  auto full = std::make_shared<FastSink>();
  auto lean = std::make_shared<FastSink>();
  auto slowLean = std::make_shared<SlowSink>(1 << 20);
  session->addRecipient(lean, false, true);
  session->addRecipient(slowLean, false, true);
  EXPECT_FALSE(session->repeatsOutput());
  session->addRecipient(full, false);
  EXPECT_TRUE(session->repeatsOutput());
  session->broadcast(update(0, "a"));
  session->broadcast(update(1, "b"));
  Execution execution;
  execution.execID = "e1";
  execution.invocation = "x";
  session->broadcast(cmdFinish(execution, Prompt{}, "e2", {makePart("ab")}));
  session->broadcast("plain");

  const auto fullSeen = full->taken();
  ASSERT_EQ(fullSeen.size(), 4u);
  EXPECT_EQ(nlohmann::json::parse(fullSeen[1])["all"], "all");
  EXPECT_EQ(nlohmann::json::parse(fullSeen[2])["prev"]["output"], "ab");

  const auto leanSeen = lean->taken();
  ASSERT_EQ(leanSeen.size(), 4u);
  const auto second = nlohmann::json::parse(leanSeen[1]);
  EXPECT_EQ(second, nlohmann::json::parse(R"({"type":"cmdUpdate","execID":"e1","update":"b","cleared":false,"rawStart":1})"));
  const auto finish = nlohmann::json::parse(leanSeen[2]);
  EXPECT_FALSE(finish["prev"].contains("output"));
  EXPECT_EQ(finish["prev"]["cmd"], "x");
  EXPECT_EQ(finish["nextExecID"], "e2");
  EXPECT_EQ(leanSeen[3], "plain");

  const auto behind = slowLean->deliver();
  ASSERT_EQ(behind.size(), 3u);
  const auto merged = nlohmann::json::parse(behind[0]);
  EXPECT_EQ(merged["update"], "ab");
  EXPECT_FALSE(merged.contains("all"));
}

TEST(Broadcast, ARecipientTooFarBehindIsGivenUpAloneEvenWhenItSaysSoInsidePost) {
  auto session = newSession();
  auto slow = std::make_shared<SlowSink>(64);
  auto fast = std::make_shared<FastSink>();
  session->addRecipient(slow, false);
  session->addRecipient(fast, false);
  for (int i = 0; i < 10; ++i) session->broadcast(std::string(20, 'a' + i));
  EXPECT_FALSE(slow->isOpen());
  EXPECT_EQ(fast->taken().size(), 10u);
  EXPECT_TRUE(slow->deliver().empty());
  session->broadcast("later");
  EXPECT_EQ(fast->taken().back(), "later");
}

// Every recipient queues whole messages in one and the same order, whoever sends them, while
// others join and leave.
TEST(Broadcast, ConcurrentSendersGiveEveryRecipientOneOrder) {
  auto session = newSession();
  std::vector<std::shared_ptr<FastSink>> sinks;
  for (int i = 0; i < 3; ++i) {
    sinks.push_back(std::make_shared<FastSink>());
    session->addRecipient(sinks.back(), false);
  }
  constexpr int kSenders = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) session->broadcast(std::to_string(s) + ":" + std::to_string(i));
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      auto passing = std::make_shared<SlowSink>(1 << 20);
      session->addRecipient(passing, i % 2 == 0);
      session->removeRecipient(passing.get());
    }
  });
  for (auto& t : threads) t.join();
  const auto first = sinks[0]->taken();
  EXPECT_EQ(first.size(), static_cast<size_t>(kSenders * kEach));
  for (const auto& sink : sinks) EXPECT_EQ(sink->taken(), first);
}

}  // namespace
}  // namespace murvel::session
