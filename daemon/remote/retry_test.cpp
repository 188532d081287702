// getRetry over the Unix-socket transport: a daemon that comes up late, one that never does,
// and a way that is gone for good.
#include <gtest/gtest.h>

#include <thread>

#include "remote/link.h"
#include "remote/retry.h"
#include "remote/stub_remote.h"
#include "unit/log_capture.h"

namespace murvel::remote {
namespace {

using namespace std::chrono_literals;
using testing::StubRemote;

RetryPlan quickPlan(int attempts) {
  RetryPlan plan;
  plan.maxAttempts = attempts;
  plan.firstPause = 20ms;
  plan.attemptLimit = 2s;
  return plan;
}

size_t attemptLines(const ::murvel::testing::LogCapture& log) {
  size_t n = 0;
  for (const auto& line : log.lines()) n += line.find("getRetry: attempting to GET") != std::string::npos;
  return n;
}

TEST(GetRetry, RetriesUntilTheDaemonAnswersAndTakesAnyStatus) {
  auto dir = TunnelDir::make().value();
  ::murvel::testing::LogCapture log;
  std::unique_ptr<StubRemote> remote;
  // Refused (no socket yet) for the first attempts, then a 500 with a body.
  std::thread late([&] {
    std::this_thread::sleep_for(150ms);
    remote = std::make_unique<StubRemote>(dir->socketPath());
    remote->answer(500, R"({"error":"x"})");
  });
  auto plan = quickPlan(10);
  plan.firstPause = 50ms;
  auto reply = getRetry(throughTunnel(dir->socketPath(), "/1/init"), plan);
  late.join();
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, R"({"error":"x"})");
  EXPECT_GE(attemptLines(log), 2u);
  EXPECT_TRUE(log.contains("getRetry: attempting to GET 'http://127.0.0.1:6624/1/init', attempt 1/10"));
  EXPECT_TRUE(log.contains("getRetry error: connecting to unix socket " + dir->socketPath()));
  auto seen = remote->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method_string(), "GET");
  EXPECT_EQ(seen[0].target(), "/1/init");
  // What the remote daemon's checks of the sender's page accept: an address, no Origin.
  EXPECT_EQ(seen[0][boost::beast::http::field::host], "127.0.0.1:6624");
  EXPECT_EQ(seen[0].count(boost::beast::http::field::origin), 0u);
}

TEST(GetRetry, GivesTheLastErrorAfterEveryAttemptFailed) {
  auto dir = TunnelDir::make().value();
  ::murvel::testing::LogCapture log;
  auto reply = getRetry(throughTunnel(dir->socketPath(), "/1/init"), quickPlan(3));
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text().find("connecting to unix socket"), std::string::npos);
  EXPECT_EQ(attemptLines(log), 3u);
  EXPECT_TRUE(log.contains("attempt 3/3"));
}

// A listener that accepts and never answers: each attempt ends at its own limit.
TEST(GetRetry, EachAttemptHasATimeLimit) {
  auto dir = TunnelDir::make().value();
  boost::asio::io_context io;
  testing::local::acceptor silent(io, testing::local::endpoint(dir->socketPath()));
  auto plan = quickPlan(2);
  plan.attemptLimit = 200ms;
  const auto start = std::chrono::steady_clock::now();
  auto reply = getRetry(throughTunnel(dir->socketPath(), "/1/init"), plan);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text().find("timed out"), std::string::npos) << reply.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(GetRetry, StopsWhenTheWayIsGoneForGood) {
  auto dir = TunnelDir::make().value();
  ::murvel::testing::LogCapture log;
  auto plan = quickPlan(10);
  plan.giveUp = [] { return MaybeError(Error("the ssh tunnel ended with exit code 255")); };
  auto reply = getRetry(throughTunnel(dir->socketPath(), "/1/init"), plan);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "the ssh tunnel ended with exit code 255");
  EXPECT_EQ(attemptLines(log), 1u);
}

}  // namespace
}  // namespace murvel::remote
