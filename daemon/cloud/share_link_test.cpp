// The share relay link against the substitute cloud over real TLS: it keeps a connection open,
// notices a silent relay, backs off from one that ends every connection, and closing it ends
// every connection for good.
#include "cloud/share_link.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <thread>

#include "cloud/substitute_cloud.h"

namespace murvel::cloud {
namespace {

using namespace std::chrono_literals;
using testing::RelayBehaviour;
using testing::SubstituteCloud;
using testing::TestCA;

// Creates one test CA for the whole process and points the TLS library's default trust at it
// through SSL_CERT_FILE. SSL_CERT_DIR is aimed at a directory that does not exist, so system
// certificates play no part. The CA is never freed, so the file the environment names stays valid.
TestCA& trustedCA() {
  static TestCA* ca = [] {
    auto* made = new TestCA("murvel share link test CA");
    setenv("SSL_CERT_FILE", made->caFile().c_str(), 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
    return made;
  }();
  return *ca;
}

// Collects the texts the link passes on, under a mutex because passOn may run on a thread other
// than the test's.
struct Received {
  std::mutex mutex;
  std::vector<std::string> texts;
  void add(std::string_view text) {
    std::lock_guard lock(mutex);
    texts.emplace_back(text);
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return texts;
  }
};

class Link : public ::testing::Test {
 protected:
  SubstituteCloud cloud{trustedCA().issue()};
  Received received;

  // Builds options aimed at the substitute cloud with a fixed URL and token, so the server side
  // can check them. `idle` becomes the request's idleLimit, which the silent-relay test shortens.
  ShareLinkOptions options(std::chrono::milliseconds idle = 60s, Backoff backoff = Backoff()) {
    ShareLinkOptions o;
    o.request = [this, idle]() -> Result<net::WebSocketRequest> {
      net::WebSocketRequest request;
      request.url = "wss://" + cloud.hostPort() + "/api/share-conn?termID=t1";
      request.headers = {{"Authorization", "Token abc"}};
      request.idleLimit = idle;
      return request;
    };
    o.passOn = [this](std::string_view text) { received.add(text); };
    o.backoff = std::move(backoff);
    return o;
  }

  // Closes the link and waits until its thread has let go of it.
  static void closeAndWait(const std::shared_ptr<ShareLink>& link) {
    std::promise<void> done;
    // The callback runs once the link's thread has finished. The five-second limit makes a hung
    // thread fail the test rather than block it.
    link->onClosed([&done] { done.set_value(); });
    link->close();
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  }
};

TEST_F(Link, PassesTextOnAndDropsBinary) {
  auto link = ShareLink::open(options());
  ASSERT_TRUE(link.ok()) << link.error().text();
  ASSERT_TRUE(cloud.waitForWsConnections(1, 5s));
  // Sending the binary frame first shows it was dropped, since only the later text arrives.
  cloud.wsSendBinary("\x01\x02");
  cloud.wsSendText(R"({"type":"viewerList","viewers":[]})");
  (*link)->post(std::string_view(R"({"type":"cmdStart"})"));
  ASSERT_TRUE(cloud.waitForWsMessages(1, 5s));
  // Polls up to 100 × 20ms = 2s for the relay's text to be passed on.
  for (int i = 0; i < 100 && received.all().empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(received.all(), std::vector<std::string>{R"({"type":"viewerList","viewers":[]})"});
  EXPECT_EQ(cloud.wsMessages(), std::vector<std::string>{R"({"type":"cmdStart"})"});
  EXPECT_EQ(cloud.requestsTo("/api/share-conn").at(0).header("authorization"), "Token abc");
  closeAndWait(*link);
}

TEST_F(Link, ARelayThatFallsSilentIsGivenUpAndDialledAgain) {
  cloud.setRelay(RelayBehaviour{.reading = false});  // never answers a ping
  auto link = ShareLink::open(options(600ms));
  ASSERT_TRUE(link.ok()) << link.error().text();
  // A second connection can only come from the link giving up the silent one after the 600ms idle
  // limit and dialling again.
  ASSERT_TRUE(cloud.waitForWsConnections(2, 5s));
  closeAndWait(*link);
}

TEST_F(Link, ARelayThatEndsEveryConnectionIsDialledWithGrowingPauses) {
  cloud.setRelay(RelayBehaviour{.closeAtOnce = true});
  // With first 200ms, the pauses after the immediate first reconnect are 200, 400 and 800ms.
  // Jitter can cut each to three quarters, so 150, 300 and 600ms are the lower bounds checked
  // below.
  auto link = ShareLink::open(options(60s, Backoff(200ms, 60s)));
  ASSERT_TRUE(link.ok()) << link.error().text();
  ASSERT_TRUE(cloud.waitForWsConnections(5, 10s));
  closeAndWait(*link);  // while it waits for the next attempt
  // The next pause would be at most 1600ms, so this sleep is long enough for any dial after close
  // to show up.
  std::this_thread::sleep_for(1700ms);
  EXPECT_EQ(cloud.wsConnections(), 5u) << "closed means no more dialling";
  auto conns = cloud.relayConnections();
  std::vector<std::chrono::milliseconds> gaps;
  for (size_t i = 1; i < 5; ++i) {
    gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(conns[i].acceptedAt - conns[i - 1].acceptedAt));
  }
  EXPECT_LT(gaps[0], 150ms) << "the first reconnect is immediate";
  EXPECT_GE(gaps[1], 150ms);
  EXPECT_GE(gaps[2], 300ms);
  EXPECT_GE(gaps[3], 600ms);
  EXPECT_GT(gaps[3], gaps[2]);
  EXPECT_GT(gaps[2], gaps[1]);
}

TEST_F(Link, ClosingSendsWhatIsQueuedClosesNormallyAndNeverDialsAgain) {
  auto link = ShareLink::open(options());
  ASSERT_TRUE(link.ok()) << link.error().text();
  ASSERT_TRUE(cloud.waitForWsConnections(1, 5s));
  (*link)->post(std::string_view(R"({"type":"stopSharing"})"));
  closeAndWait(*link);
  ASSERT_TRUE(cloud.waitForClientClose(5s));
  // 1000 is the websocket code for a normal closure.
  EXPECT_EQ(cloud.relayConnections().at(0).closeCode, 1000);
  EXPECT_EQ(cloud.wsMessages(), std::vector<std::string>{R"({"type":"stopSharing"})"});
  // Once the link is closed, post reports false.
  EXPECT_FALSE((*link)->post(std::string_view("later")));
  // The wait gives a redial time to appear, showing none follows the normal close.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(cloud.wsConnections(), 1u);
}

TEST_F(Link, ARefusedFirstConnectionIsAnError) {
  cloud.setRelay(RelayBehaviour{.refuseStatus = 401});
  auto link = ShareLink::open(options());
  ASSERT_FALSE(link.ok());
  EXPECT_NE(link.error().text().find("401"), std::string::npos) << link.error().text();
  std::this_thread::sleep_for(200ms);
  // Exactly one request reached the relay: a refused first connection starts no redialling thread.
  EXPECT_EQ(cloud.requestsTo("/api/share-conn").size(), 1u);
}

}  // namespace
}  // namespace murvel::cloud
