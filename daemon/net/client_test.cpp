// The outbound client against the substitute cloud over real TLS, trusting only a test CA.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "cloud/substitute_cloud.h"
#include "net/client.h"
#include "net/websocket.h"

namespace murvel::net {
namespace {

using namespace std::chrono_literals;
using testing::CloudAnswer;
using testing::SubstituteCloud;
using testing::TestCA;

// One CA for the whole run; the process trusts it alone.
TestCA& trustedCA() {
  // The CA is never freed, and the variables are set once, before any test here builds a client
  // context, so the contexts trust this CA's file; the directory is pointed at a path that does
  // not exist, so no other certificates are found there.
  static TestCA* ca = [] {
    auto* made = new TestCA("murvel trusted test CA");
    setenv("SSL_CERT_FILE", made->caFile().c_str(), 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
    return made;
  }();
  return *ca;
}

// The method stays the default POST; the two headers let the tests check what the cloud received.
HttpRequest post(const std::string& url, std::string body = "{}") {
  HttpRequest request;
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Token abc"}};
  request.body = std::move(body);
  return request;
}

TEST(HttpClient, PostsOverVerifiedTlsAndReturnsAnyStatus) {
  SubstituteCloud cloud(trustedCA().issue());
  cloud.answer("/api/login", CloudAnswer{401, R"({"error":"nope"})"});
  // A 401 is still an ok outcome, because only failing to get an answer counts as a failure; the
  // query travels as part of the target.
  auto outcome = fetch(post("https://" + cloud.hostPort() + "/api/login?x=1", R"({"a":1})"));
  ASSERT_TRUE(outcome.ok()) << outcome.failure->reason.text();
  EXPECT_EQ(outcome.response.status, 401);
  EXPECT_EQ(outcome.response.body, R"({"error":"nope"})");
  EXPECT_EQ(outcome.response.header("content-type"), "application/json");
  auto seen = cloud.requestsTo("/api/login");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].query, "x=1");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].header("authorization"), "Token abc");
  // Host is built from the URL, so it carries the same host:port the cloud listens on, and no
  // Origin header is added.
  EXPECT_EQ(seen[0].header("host"), cloud.hostPort());
  EXPECT_EQ(seen[0].header("origin"), "");
}

TEST(HttpClient, EachFailureNamesItsStage) {
  TestCA otherCA("murvel untrusted test CA");
  SubstituteCloud cloud(trustedCA().issue());
  SubstituteCloud untrusted(otherCA.issue());
  SubstituteCloud misnamed(trustedCA().issue("DNS:other.test"));
  cloud.answer("/drop", CloudAnswer{200, "", 0ms, true});
  cloud.answer("/slow", CloudAnswer{200, "{}", 5s});
  cloud.answer("/big", CloudAnswer{200, std::string(2048, 'x')});
  SubstituteCloud silent(trustedCA().issue());
  silent.setSilent(true);

  struct Case {
    std::string name, url;
    Stage stage;
    std::string reason;
    Limits limits;
  };
  // Connect 200ms, total 300ms, body limit 1024 bytes: the 5s delay of /slow outlasts the total,
  // the silent peer outlasts the connect limit during the TLS handshake, and the 2048-byte body is
  // over the limit.
  Limits quick{200ms, 300ms, 1024};
  // An empty reason, as for the dropped connection, matches any text, so only the stage is
  // checked; the bad URL fails in splitHostPort because a space is not a name character, and port
  // 1 on the loopback address is expected to refuse.
  const std::vector<Case> cases = {
      {"bad URL", "https://bad host/", Stage::building, "invalid host", {}},
      {"websocket URL", "wss://localhost/", Stage::building, "not an http URL", {}},
      {"other CA", "https://" + untrusted.hostPort() + "/", Stage::sending, "certificate verify failed", {}},
      {"other name", "https://" + misnamed.hostPort() + "/", Stage::sending, "certificate verify failed", {}},
      {"dropped", "https://" + cloud.hostPort() + "/drop", Stage::sending, "", {}},
      {"no answer in time", "https://" + cloud.hostPort() + "/slow", Stage::sending, "timed out", quick},
      {"no TLS in time", "https://" + silent.hostPort() + "/", Stage::sending, "timed out", quick},
      {"body too long", "https://" + cloud.hostPort() + "/big", Stage::reading, "body limit", quick},
      {"nobody listening", "http://127.0.0.1:1/", Stage::sending, "refused", {}},
  };
  for (const auto& c : cases) {
    HttpRequest request = post(c.url);
    // Cases given {} keep the default limits.
    request.limits = c.limits;
    auto outcome = fetch(request);
    ASSERT_FALSE(outcome.ok()) << c.name;
    EXPECT_EQ(outcome.failure->stage, c.stage) << c.name << ": " << outcome.failure->reason.text();
    EXPECT_NE(outcome.failure->reason.text().find(c.reason), std::string::npos)
        << c.name << ": " << outcome.failure->reason.text();
  }
}

// Collects what a websocket client receives.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, bool>> messages;
  std::optional<WebSocketEnd> end;

  // The first handler records each message together with whether it was binary, and the second
  // records how the connection ended; both notify under the mutex, so waitUntil sees every change.
  WebSocketHandlers handlers() {
    return {[this](std::string_view m, bool binary) {
              std::lock_guard lock(mutex);
              messages.emplace_back(std::string(m), binary);
              changed.notify_all();
            },
            [this](const WebSocketEnd& e) {
              std::lock_guard lock(mutex);
              end = e;
              changed.notify_all();
            }};
  }
  template <class Pred>
  bool waitUntil(Pred pred) {
    std::unique_lock lock(mutex);
    // Returns the predicate's value after at most 10 seconds, so a test fails rather than hangs.
    return changed.wait_for(lock, 10s, pred);
  }
};

TEST(WebSocketClient, SendsFromAnyThreadInOrderAndReceivesUntilTheCloudCloses) {
  SubstituteCloud cloud(trustedCA().issue());
  Received received;
  auto ws = connectWebSocket({"wss://" + cloud.hostPort() + "/api/share-conn?termID=t", {{"Authorization", "Token abc"}}, {}},
                             received.handlers());
  ASSERT_TRUE(ws.ok()) << ws.error().text();
  auto upgrade = cloud.requestsTo("/api/share-conn");
  ASSERT_EQ(upgrade.size(), 1u);
  EXPECT_EQ(upgrade[0].query, "termID=t");
  EXPECT_EQ(upgrade[0].header("authorization"), "Token abc");
  EXPECT_EQ(upgrade[0].header("origin"), "");

  std::vector<std::thread> senders;
  // Two threads post 50 messages each, tagged "thread:index"; the messages of one thread must
  // arrive in the order they were posted, while the two threads may interleave.
  for (int t = 0; t < 2; ++t) {
    senders.emplace_back([&ws, t] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE((*ws)->post(std::to_string(t) + ":" + std::to_string(i)));
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_TRUE(cloud.waitForWsMessages(100, 10s));
  std::vector<int> next(2, 0);
  for (const auto& m : cloud.wsMessages()) {
    // The first character is the sender's digit and the text after "t:" is its index, checked
    // against the next index expected from that sender.
    int t = m[0] - '0';
    EXPECT_EQ(m.substr(2), std::to_string(next[t]++)) << "out of order: " << m;
  }

  cloud.wsSendText(R"({"viewerList":{"viewers":[]}})");
  cloud.wsSendBinary("bin");
  // One text frame and one binary frame arrive in order, each with its kind.
  ASSERT_TRUE(received.waitUntil([&] { return received.messages.size() == 2; }));
  EXPECT_EQ(received.messages[0], std::make_pair(std::string(R"({"viewerList":{"viewers":[]}})"), false));
  EXPECT_EQ(received.messages[1], std::make_pair(std::string("bin"), true));

  cloud.wsClose();
  ASSERT_TRUE(received.waitUntil([&] { return received.end.has_value(); }));
  EXPECT_TRUE(received.end->closedByPeer);
  // Both closedByPeer and the code come from the cloud's own close.
  EXPECT_EQ(received.end->closeCode, 1001);
  EXPECT_FALSE((*ws)->isOpen());
  // Once the connection has ended, it refuses new messages.
  EXPECT_FALSE((*ws)->post("late"));
  bool told = false;
  (*ws)->onClosed([&told] { told = true; });
  EXPECT_TRUE(told) << "a connection that has ended says so at once";
  // Its thread lets go of the connection as it finishes; the test then frees it here, rather than
  // leaving the thread to free it while the process exits (which the leak checker reports).
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((*ws).use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ((*ws).use_count(), 1);
}

TEST(WebSocketClient, RefusesAPeerOfAnotherCA) {
  TestCA otherCA("murvel untrusted test CA");
  SubstituteCloud untrusted(otherCA.issue());
  Received received;
  auto ws = connectWebSocket({"wss://" + untrusted.hostPort() + "/api/share-conn", {}, {}}, received.handlers());
  ASSERT_FALSE(ws.ok());
  EXPECT_NE(ws.error().text().find("certificate verify failed"), std::string::npos) << ws.error().text();
  // Verification fails during the handshake, so the upgrade request is never sent and the cloud
  // records none.
  EXPECT_TRUE(untrusted.requests().empty());
}

}  // namespace
}  // namespace murvel::net
