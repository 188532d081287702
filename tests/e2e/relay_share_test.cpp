// Sharing through a running murvel-relay, with the test playing the daemon's side of the
// contract (registration and the share feed) and the viewers' side (watcher API over WSS).
#include <gtest/gtest.h>

#include <thread>

#include "relay_process.h"

namespace murvel::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Parses without throwing, so a non-JSON body gives a discarded value instead of a parse
// exception.
json body(const net::HttpResponse& res) { return json::parse(res.body, nullptr, false); }

// Registers a fresh account and returns the token from the signup response; each test starts its
// own relay, so names never collide between tests.
std::string signUp(const RelayProcess& relay, const std::string& name) {
  json user = {{"username", name}, {"email", name + "@example.test"}, {"passwd", "long enough pass"}};
  return body(relayRequest("POST", relay.url("/api/signup"), user.dump()))["token"];
}

// A daemon-side session snapshot with one finished command. The env value and the daemon's termID
// are both things the first test checks never reach what viewers get.
json termSession(const std::string& termID) {
  return {{"terminalMetadata",
           {{"termID", termID}, {"dir", "/home/ann"}, {"nextExecID", "e1"}, {"hostname", "box"},
            {"env", {{"API_KEY", "do-not-leak"}}}, {"share", {{"publicLink", true}, {"githubRepoID", 0}}}}},
          {"executionHistory", json::array({{{"execID", "e0"}, {"cmd", "echo earlier"}, {"finished", true},
                                             {"exitCode", 0}, {"output", "earlier\n"}, {"prompt", json::array()},
                                             {"raw", "earlier\r\n"}, {"rawEnd", 9}}})},
          {"currentPrompt", json::array()}};
}

// The share link's id.
std::string share(const RelayProcess& relay, const std::string& token, const std::string& termID) {
  // The snapshot is sent under the owner's token. The returned shareURL must begin with the
  // relay's /view/ prefix, and the remainder is the id that viewers use.
  auto res = relayRequest("POST", relay.url("/api/share"), json{{"termSession", termSession(termID)}}.dump(), token);
  EXPECT_EQ(res.status, 200) << res.body;
  const std::string url = body(res)["shareURL"];
  const std::string prefix = relay.url("/view/");
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
  return url.substr(prefix.size());
}

// The owner's feed addresses the share by the daemon's own termID, while viewerURL addresses it by
// the public share id.
std::string feedURL(const RelayProcess& relay, const std::string& termID) {
  return "wss://" + relay.hostPort() + "/api/share-conn?termID=" + termID;
}
std::string viewerURL(const RelayProcess& relay, const std::string& shareID) {
  return "wss://" + relay.hostPort() + "/1/connect?termID=" + shareID;
}

// Matchers for waitFor; both reject non-objects, so non-JSON text never matches.
auto ofType(const std::string& type) {
  return [type](const json& m) { return m.is_object() && m.value("type", "") == type; };
}
auto viewers(size_t n) {
  // Matches a viewerList with exactly n entries, so a test can wait for the count to change.
  return [n](const json& m) { return m.is_object() && m.value("type", "") == "viewerList" && m["viewers"].size() == n; };
}

TEST(RelayShare, ViewersFollowTheFeedAndTheDaemonHearsWhoWatches) {
  RelayProcess relay;
  const std::string token = signUp(relay, "ann");
  const std::string id = share(relay, token, "term-1");
  EXPECT_GE(id.size(), 32u) << "a share link needs 128 random bits or more";

  WssClient feed(feedURL(relay, "term-1"), token);
  ASSERT_TRUE(feed.connected()) << feed.error();
  // Right after the feed connects, the relay announces an empty viewer list.
  EXPECT_FALSE(feed.waitFor(viewers(0)).is_null());

  // The view endpoint needs no token. Its copy of the session must carry the public id as termID
  // and must leave out both the env value and the daemon's termID.
  auto view = relayRequest("POST", relay.url("/1/view"), json{{"termID", id}}.dump());
  ASSERT_EQ(view.status, 200) << view.body;
  EXPECT_EQ(body(view)["executionHistory"][0]["output"], "earlier\n");
  EXPECT_EQ(body(view)["terminalMetadata"]["termID"], id);
  EXPECT_EQ(view.body.find("do-not-leak"), std::string::npos);
  EXPECT_EQ(view.body.find("term-1"), std::string::npos);

  WssClient viewer(viewerURL(relay, id));
  ASSERT_TRUE(viewer.connected()) << viewer.error();
  EXPECT_FALSE(feed.waitFor(viewers(1)).is_null()) << "no viewerList with one viewer";

  // Read only: what a viewer sends never reaches the daemon.
  viewer.send(R"({"type":"cmdStart","execID":"x"})");
  // The daemon side plays one command, e1, from start through output to finish. The viewer must
  // receive exactly these three messages, so its own cmdStart was not passed back to it.
  feed.send(json{{"type", "cmdStart"}, {"execID", "e1"}, {"cmd", "seq 2"}, {"dir", "/"}, {"prompt", json::array()}, {"hostname", "box"}}.dump());
  feed.send(json{{"type", "cmdUpdate"}, {"execID", "e1"}, {"update", "1\r\n2\r\n"}, {"all", "1\n2\n"}, {"cleared", false}, {"rawStart", 0}}.dump());
  feed.send(json{{"type", "cmdFinish"}, {"execID", "e1"}, {"prev", {{"execID", "e1"}}}, {"prompt", json::array()}, {"nextExecID", "e2"}}.dump());
  EXPECT_FALSE(viewer.waitFor(ofType("cmdFinish")).is_null());
  std::vector<std::string> types;
  for (const auto& text : viewer.texts()) types.push_back(json::parse(text).value("type", ""));
  EXPECT_EQ(types, (std::vector<std::string>{"cmdStart", "cmdUpdate", "cmdFinish"}));
  // The feed received only viewer lists, so the viewer's cmdStart never reached the daemon side.
  for (const auto& text : feed.texts()) EXPECT_EQ(json::parse(text)["type"], "viewerList") << text;

  // The stored session now holds e1 as the second history entry, along with the nextExecID from
  // cmdFinish.
  view = relayRequest("POST", relay.url("/1/view"), json{{"termID", id}}.dump());
  EXPECT_EQ(body(view)["executionHistory"][1]["output"], "1\n2\n");
  EXPECT_EQ(body(view)["terminalMetadata"]["nextExecID"], "e2");

  viewer.close();
  // The feed has already received viewerList with 0 and then 1 viewers. Requiring at least three
  // messages keeps that first empty list from matching again.
  EXPECT_FALSE(feed.waitFor([&](const json& m) { return viewers(0)(m) && feed.texts().size() >= 3; }).is_null())
      << "no viewerList without viewers after the viewer left";

  // Stopping tells the viewers, closes them and ends the link.
  WssClient second(viewerURL(relay, id));
  ASSERT_TRUE(second.connected());
  feed.send(R"({"type":"stopSharing"})");
  EXPECT_FALSE(second.waitFor(ofType("stopSharing")).is_null());
  EXPECT_TRUE(second.waitForEnd(5000)) << "the viewer was not closed";
  // After stopSharing the id is gone: the view API answers 400 and the page answers 404.
  EXPECT_EQ(relayRequest("POST", relay.url("/1/view"), json{{"termID", id}}.dump()).status, 400);
  EXPECT_EQ(relayRequest("GET", relay.url("/view/" + id)).status, 404);
}

TEST(RelayShare, OnlyTheOwnerFeedsAShareAndUnknownLinksAreRefused) {
  RelayProcess relay;
  const std::string ann = signUp(relay, "ann"), eve = signUp(relay, "eve");
  const std::string id = share(relay, ann, "term-ann");

  // A made-up token and another user's token are both refused at the handshake. Eve also cannot
  // take over ann's termID by sharing it herself.
  WssClient forged(feedURL(relay, "term-ann"), std::string(64, 'f'));
  EXPECT_FALSE(forged.connected());
  WssClient other(feedURL(relay, "term-ann"), eve);
  EXPECT_FALSE(other.connected()) << "another user's token fed the share";
  auto stolen = relayRequest("POST", relay.url("/api/share"), json{{"termSession", termSession("term-ann")}}.dump(), eve);
  EXPECT_EQ(stolen.status, 403);
  EXPECT_EQ(body(stolen)["error"], "that terminal is shared by another account");
  // Even the owner cannot open a feed for a terminal that was never shared.
  WssClient unshared(feedURL(relay, "term-never"), ann);
  EXPECT_FALSE(unshared.connected());

  EXPECT_EQ(relayRequest("GET", relay.url("/view/" + id)).status, 200);
  // A well-formed id that was never issued gets 404, the same as a stopped share.
  EXPECT_EQ(relayRequest("GET", relay.url("/view/0123456789abcdef0123456789abcdef01234567")).status, 404);
  auto unknown = relayRequest("POST", relay.url("/1/view"), R"({"termID":"nope"})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(body(unknown)["error"], "invalid termID provided");
  EXPECT_FALSE(WssClient(viewerURL(relay, "nope")).connected());
  // The relay does not serve the run endpoint, so nothing can be executed through it.
  EXPECT_EQ(relayRequest("POST", relay.url("/1/run"), "{}").status, 404);
}

TEST(RelayShare, AFloodingDaemonDoesNotHoldUpAnotherShare) {
  RelayProcess relay;
  const std::string ann = signUp(relay, "ann"), bob = signUp(relay, "bob");
  const std::string annID = share(relay, ann, "term-ann"), bobID = share(relay, bob, "term-bob");
  WssClient annFeed(feedURL(relay, "term-ann"), ann), bobFeed(feedURL(relay, "term-bob"), bob);
  ASSERT_TRUE(annFeed.connected() && bobFeed.connected());
  WssClient annViewer(viewerURL(relay, annID)), bobViewer(viewerURL(relay, bobID));
  // Bob's viewer is registered before the flood starts, so the cmdStart sent below has a receiver.
  ASSERT_TRUE(bobFeed.waitFor(viewers(1)).is_object());

  // Garbage and a burst of large updates from one daemon.
  std::thread flood([&] {
    // 100 sends from ann's feed. Every 20th (5 of them) is not JSON, and the other 95 each carry
    // two 256 KiB strings, about 47.5 MiB in all.
    const std::string big(256 << 10, 'x');
    for (int i = 0; i < 100; ++i) {
      annFeed.send(i % 20 == 0 ? "not json" : json{{"type", "cmdUpdate"}, {"execID", "e0"}, {"update", big}, {"all", big}}.dump());
    }
  });
  // The clock starts while the flood runs on its own thread, and bob's viewer must receive
  // cmdStart within 5s.
  const auto sent = std::chrono::steady_clock::now();
  bobFeed.send(json{{"type", "cmdStart"}, {"execID", "b1"}, {"cmd", "ls"}, {"dir", "/"}, {"prompt", json::array()}, {"hostname", "h"}}.dump());
  EXPECT_TRUE(bobViewer.waitFor(ofType("cmdStart"), 5000).is_object()) << "the other share's viewer waited for the flood";
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
  flood.join();
  // Bob's share still answers normally after the flood.
  EXPECT_EQ(relayRequest("POST", relay.url("/1/view"), json{{"termID", bobID}}.dump()).status, 200);
}

TEST(RelayShare, SigtermClosesViewersAndFeedsAndExitsCleanly) {
  RelayProcess relay;
  const std::string ann = signUp(relay, "ann");
  const std::string id = share(relay, ann, "term-ann");
  WssClient feed(feedURL(relay, "term-ann"), ann);
  WssClient viewer(viewerURL(relay, id));
  ASSERT_TRUE(feed.connected() && viewer.connected());
  // Returns 0 only if the relay exits normally with code 0. After that, the feed and the viewer
  // must both see their connections end, and the log must mention stopping.
  EXPECT_EQ(relay.terminate(), 0);
  EXPECT_TRUE(viewer.waitForEnd(2000));
  EXPECT_TRUE(feed.waitForEnd(2000));
  EXPECT_NE(relay.logText().find("stopping"), std::string::npos);
}

}  // namespace
}  // namespace murvel::e2e
