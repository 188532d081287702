// Sharing a terminal through the cloud, against the substitute cloud over real TLS: the
// registration, the relay connection with every session message, the relay's messages reaching
// the watchers, and stopping, exiting and logging out ending all traffic to the cloud.
#include <gtest/gtest.h>

#include <thread>

#include "cloud/substitute_cloud.h"
#include "e2e/daemon.h"
#include "e2e/eventually.h"
#include "e2e/terminal.h"

namespace murvel::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CloudAnswer;
using testing::RelayBehaviour;
using testing::SubstituteCloud;
using testing::TestCA;

// The login answer hands out this token, and later cloud requests are expected to carry it as
// "Token " followed by its value.
const std::string kToken = "share-token-51d0";
const std::string kShareURL = "https://murvel.example/s/abc";
// This is the audience the view reports for a terminal that is not shared.
const json kNotShared = {{"publicLink", false}, {"githubRepoID", 0}};

// A function-local static makes one CA on first use and reuses it for every test. Cloud
// certificates are issued from it, and the daemon is pointed at its file.
TestCA& testCA() {
  static TestCA ca("murvel share e2e test CA");
  return ca;
}

// The home config points the daemon at the substitute cloud. SSL_CERT_FILE names the test CA's
// file, and SSL_CERT_DIR names a directory that does not exist.
DaemonOptions cloudOptions(const std::string& murvelHost) {
  DaemonOptions options = withSystemPath();
  options.homeFiles[".murvel/config.toml"] = "murvelHost = \"" + murvelHost + "\"\n[environment]\n";
  options.env = {{"SSL_CERT_FILE", testCA().caFile()}, {"SSL_CERT_DIR", "/nonexistent"}};
  return options;
}

json errorBody(const std::string& text) { return {{"error", text}}; }

// The default audience is a public link.
json startBody(const std::string& termID, const json& audience = {{"publicLink", true}, {"githubRepoID", 0}}) {
  return {{"termID", termID}, {"audience", audience}};
}

std::vector<std::string> typesOf(const std::vector<std::string>& texts) {
  std::vector<std::string> types;
  // A text without "type" gives "?"; json::parse throws on text that is not JSON.
  for (const auto& text : texts) types.push_back(json::parse(text).value("type", "?"));
  return types;
}

// Members are built in declaration order, so the cloud exists and its host:port is known before
// the daemon starts with it in its config.
class CloudShare : public ::testing::Test {
 protected:
  SubstituteCloud cloud{testCA().issue()};
  Daemon daemon{cloudOptions(cloud.hostPort())};

  // Before each test the cloud gets an answer for registering a share.
  void SetUp() override { cloud.answerSharing(kShareURL); }

  void logIn() {
    json answer = {{"success", true}, {"token", kToken}, {"user", {{"id", "u1"}, {"username", "ann"}, {"email", "a@x.test"}}}};
    cloud.answer("/api/login", CloudAnswer{200, answer.dump()});
    // The cloud answers login with kToken, and the daemon's login must succeed.
    ASSERT_EQ(post("/1/login", R"({"identifier":"ann","passwd":"pw"})").status, 200);
  }

  // Starts sharing and waits for the relay connection.
  void share(const Terminal& term, size_t connectionsAfter = 1) {
    auto res = postJSON("/1/startSharing", startBody(term.termID));
    ASSERT_EQ(res.status, 200) << res.body;
    // connectionsAfter is the total number of relay connections expected so far, for example 2
    // when a second share starts.
    ASSERT_TRUE(cloud.waitForWsConnections(connectionsAfter, 5000ms));
  }

  // The cloud audience of the terminal's share.
  json shareOf(const Terminal& term) const { return cloudAudience(term.view()["terminalMetadata"]["share"]); }
  static json cloudAudience(const json& share) {
    // A missing publicLink reads as false and a missing githubRepoID as -1, so an absent id never
    // passes as 0.
    return {{"publicLink", share.value("publicLink", false)}, {"githubRepoID", share.value("githubRepoID", -1)}};
  }

  // Waits a moment for anything that should not come.
  static void settle() { std::this_thread::sleep_for(500ms); }
};

// Each case gives a cloud setup, a request body, the status and error expected, and the audience
// the terminal must have afterwards.
struct StartCase {
  std::string name;
  std::function<void(SubstituteCloud&)> script;
  std::string body;  // with TERM for the terminal's id
  int status;
  std::string error;
  json shareAfter;
};

TEST_F(CloudShare, StartSharingRefusalsSayWhatFailedAndKeepTheAudience) {
  Terminal term;
  const json publicLink = {{"publicLink", true}, {"githubRepoID", 0}};
  const json repo = {{"publicLink", false}, {"githubRepoID", 4242}};

  // Before login a start is refused with 403, and the audience is left unchanged.
  auto res = postJSON("/1/startSharing", startBody(term.termID));
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.json(), errorBody("you need to log in first"));
  EXPECT_EQ(shareOf(term), kNotShared) << "logged out";
  logIn();

  // This no-op script is for cases that fail before the cloud is asked.
  auto ok = [](SubstituteCloud&) {};
  // Cases run in order against one terminal, and each script's changes to the cloud stay for later
  // cases. The wrongly cased keys in the refused case still reach the cloud, as its 502 shows. The
  // audience in the body is kept even when registration or the relay fails.
  const std::vector<StartCase> cases = {
      {"unknown termID", ok, R"({"termID":"nope","audience":{"publicLink":true}})", 400, "invalid termID", kNotShared},
      {"body not JSON", ok, "{oops", 500, "couldn't read request body", kNotShared},
      {"termID not a text", ok, R"({"termID":7})", 500, "couldn't read request body", kNotShared},
      {"registration refused", [](SubstituteCloud& c) { c.answer("/api/share", CloudAnswer{401, "{}"}); },
       R"({"termid":"TERM","Audience":{"githubRepoID":4242}})", 502, "bad upstream response", repo},
      {"registration dropped", [](SubstituteCloud& c) { c.answer("/api/share", CloudAnswer{200, "", 0ms, true}); },
       R"({"termID":"TERM","audience":{"publicLink":true}})", 502, "error while posting startSharing", publicLink},
      {"relay refused",
       [](SubstituteCloud& c) {
         // The registration answer is restored, so only the relay's 403 is left to fail.
         c.answerSharing(kShareURL);
         c.setRelay(RelayBehaviour{.refuseStatus = 403});
       },
       R"({"termID":"TERM","audience":{"githubRepoID":4242}})", 502, "error connecting to cloud: websocket failed", repo},
  };
  for (const auto& c : cases) {
    c.script(cloud);
    std::string body = c.body;
    // TERM is replaced by the real id, first occurrence only.
    if (auto at = body.find("TERM"); at != std::string::npos) body.replace(at, 4, term.termID);
    auto reply = post("/1/startSharing", body);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.json(), errorBody(c.error)) << c.name;
    EXPECT_EQ(reply.headers["content-type"], "application/json") << c.name;
    EXPECT_EQ(shareOf(term), c.shareAfter) << c.name;
  }
  // No relay connection was made, and only the relay case ever dialled it.
  EXPECT_EQ(cloud.wsConnections(), 0u) << "no relay connection after a failed registration";
  EXPECT_EQ(cloud.requestsTo("/api/share-conn").size(), 1u) << "only the refused attempt";
}

TEST_F(CloudShare, AudiencesArePassedOnBothWaysWithTheToken) {
  logIn();
  auto res = post("/1/shareAudiences", R"({"kind":"all"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json()["audiences"].size(), 2u);
  auto sent = cloud.requestsTo("/api/audiences");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"kind":"all"})");
  // The audiences body reaches the cloud unchanged, with the token attached.
  EXPECT_EQ(sent[0].header("authorization"), "Token " + kToken);

  // With the same kind of answer as the dropped registration, the audiences call fails with 500.
  cloud.answer("/api/audiences", CloudAnswer{200, "", 0ms, true});
  res = post("/1/shareAudiences", "{}");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.json(), errorBody("error getting share audiences"));
}

TEST_F(CloudShare, ASharedTerminalStreamsToTheRelayAndTheRelayToItsWatchers) {
  logIn();
  Terminal term;
  Watcher first(term.termID), second(term.termID);
  ASSERT_TRUE(first.connected() && second.connected());

  auto res = postJSON("/1/startSharing", startBody(term.termID));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json(), json({{"success", true}, {"shareURL", kShareURL}}));
  ASSERT_TRUE(cloud.waitForWsConnections(1, 5000ms));

  auto registration = cloud.requestsTo("/api/share").at(0);
  EXPECT_EQ(registration.header("authorization"), "Token " + kToken);
  EXPECT_EQ(registration.header("content-type"), "application/json");
  // The registration carries the full session view under termSession, with the audience just
  // chosen.
  json termSession = json::parse(registration.body).at("termSession");
  EXPECT_EQ(termSession["terminalMetadata"]["termID"], term.termID);
  EXPECT_EQ(cloudAudience(termSession["terminalMetadata"]["share"]), json({{"publicLink", true}, {"githubRepoID", 0}}));
  EXPECT_TRUE(termSession["executionHistory"].is_array());
  EXPECT_TRUE(termSession["currentPrompt"].is_array());
  auto relay = cloud.requestsTo("/api/share-conn").at(0);
  // The relay connection names the terminal in its query and carries the token.
  EXPECT_EQ(relay.query, "termID=" + term.termID);
  EXPECT_EQ(relay.header("authorization"), "Token " + kToken);

  auto finish = term.runToFinish(first, {"echo shared", {"echo", "shared"}});
  ASSERT_TRUE(finish.is_object());
  // The relay must get as many messages as the first watcher, of the same types, ending in the
  // same cmdFinish text.
  const size_t sent = first.count();
  ASSERT_TRUE(cloud.waitForWsMessages(sent, 5000ms));
  EXPECT_EQ(typesOf(cloud.wsMessages()), typesOf(first.texts()));
  EXPECT_EQ(cloud.wsMessages().back(), first.texts().back()) << "the same cmdFinish";

  const std::string viewers = R"({"type":"viewerList","viewers":[{"username":"bob"}]})";
  // "\x01\x02 not for watchers" is 19 bytes, matching the log line awaited below. The daemon logs
  // binary messages from the relay and does not pass them on, while text messages reach every
  // watcher unchanged.
  cloud.wsSendBinary("\x01\x02 not for watchers");
  cloud.wsSendText(viewers);
  for (Watcher* w : {&first, &second}) {
    auto got = w->waitForType("viewerList");
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(w->texts().back(), viewers) << "unchanged";
    EXPECT_EQ(w->texts().size(), sent + 1) << "nothing of the binary message";
  }
  settle();
  // The relay's own messages are never echoed back to it.
  EXPECT_EQ(cloud.wsMessages().size(), sent) << "never back to the relay";
  EXPECT_TRUE(daemon.waitForLog("share-conn recv binary: 19 bytes", 2000));
}

TEST_F(CloudShare, ACloseFromTheRelayBringsExactlyOneNewConnectionAtOnce) {
  logIn();
  Terminal term;
  Watcher watcher(term.termID);
  share(term);
  // After the relay closes, a second connection must come within a second, and after settling
  // there must be no third.
  cloud.wsClose();
  ASSERT_TRUE(cloud.waitForWsConnections(2, 1000ms));
  settle();
  EXPECT_EQ(cloud.wsConnections(), 2u);
  ASSERT_TRUE(term.runToFinish(watcher, {"echo again", {"echo", "again"}}).is_object());
  ASSERT_TRUE(cloud.waitForWsMessages(watcher.count(), 5000ms));
  EXPECT_EQ(typesOf(cloud.wsMessages()).back(), "cmdFinish");
}

TEST_F(CloudShare, StopEndsAllTrafficToTheCloud) {
  logIn();
  Terminal term;
  Watcher watcher(term.termID);
  share(term);

  auto res = postJSON("/1/stopSharing", {{"termID", term.termID}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"sharing":false})");
  EXPECT_TRUE(watcher.waitForType("stopSharing").is_object());
  ASSERT_TRUE(cloud.waitForClientClose(5000ms)) << "the daemon closes the relay connection";
  // 1000 is the websocket code for a normal closure.
  EXPECT_EQ(cloud.relayConnections().at(0).closeCode, 1000);
  // The only message the relay got was stopSharing.
  EXPECT_EQ(cloud.wsMessages(), std::vector<std::string>{R"({"type":"stopSharing"})"});
  EXPECT_EQ(shareOf(term), kNotShared);

  ASSERT_TRUE(term.runToFinish(watcher, {"echo private", {"echo", "private"}}).is_object());
  settle();
  EXPECT_EQ(cloud.wsMessages().size(), 1u) << "nothing after stop";
  EXPECT_EQ(cloud.wsConnections(), 1u) << "no new connection";
}

TEST_F(CloudShare, AStartKeepsAShareByLocalLink) {
  logIn();
  Terminal term;
  // The local-link share is made first; the cloud share must not undo it, and the audience becomes
  // a public link.
  ASSERT_EQ(postJSON("/1/shareLocal", {{"termID", term.termID}}).status, 200);
  share(term);
  auto fromOtherMachine = request("POST", "/1/view", json({{"termID", term.termID}}).dump(), {}, "127.0.0.1", "127.0.0.2");
  EXPECT_EQ(fromOtherMachine.status, 200) << fromOtherMachine.body;
  EXPECT_EQ(shareOf(term), json({{"publicLink", true}, {"githubRepoID", 0}}));
}

TEST_F(CloudShare, StopOnANeverSharedTerminalStillTellsTheWatchers) {
  // There is no login here. Stopping still sends stopSharing to the watchers and makes no cloud
  // request.
  Terminal term;
  Watcher watcher(term.termID);
  auto res = postJSON("/1/stopSharing", {{"termID", term.termID}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"sharing":false})");
  EXPECT_EQ(watcher.waitForType("stopSharing"), json({{"type", "stopSharing"}}));
  EXPECT_TRUE(cloud.requests().empty()) << "stopping asks nothing of the cloud";
}

TEST_F(CloudShare, ANewStartReplacesAndClosesTheEarlierConnection) {
  logIn();
  Terminal term;
  Watcher watcher(term.termID);
  share(term);
  // A second start opens a second connection, and the daemon closes the first with 1000.
  share(term, 2);
  ASSERT_TRUE(eventually([&] { return cloud.relayConnections().at(0).closedByClient; }, 5000));
  EXPECT_EQ(cloud.relayConnections().at(0).closeCode, 1000);
  ASSERT_TRUE(term.runToFinish(watcher, {"echo once", {"echo", "once"}}).is_object());
  ASSERT_TRUE(cloud.waitForWsMessages(watcher.count(), 5000ms));
  settle();
  // After settling, each message was sent once in all, so the closed connection carried none of
  // them.
  EXPECT_EQ(cloud.wsMessages().size(), watcher.count()) << "each message once, on the new connection";
}

TEST_F(CloudShare, ExitAndLogOutCloseTheRelay) {
  logIn();
  // Two terminals are shared, so relay connections 0 and 1 belong to leaving and staying in that
  // order.
  Terminal leaving, staying;
  Watcher watcher(leaving.termID);
  share(leaving);
  share(staying, 2);

  // exit sends exitSession to the watcher and the relay, then closes only leaving's connection.
  ASSERT_EQ(leaving.run({"exit", {"exit"}}).status, 200);
  ASSERT_TRUE(watcher.waitForType("exitSession").is_object());
  ASSERT_TRUE(eventually([&] { return cloud.relayConnections().at(0).closedByClient; }, 5000));
  EXPECT_EQ(cloud.relayConnections().at(0).closeCode, 1000);
  EXPECT_EQ(typesOf(cloud.wsMessages()), std::vector<std::string>{"exitSession"});
  EXPECT_TRUE(cloud.relayConnections().at(1).open);

  // Logout closes staying's relay after stopSharing and resets its audience; settling shows no
  // reconnect.
  ASSERT_EQ(post("/1/logout").status, 200);
  ASSERT_TRUE(cloud.waitForClientClose(5000ms));
  EXPECT_EQ(cloud.relayConnections().at(1).closeCode, 1000);
  EXPECT_EQ(typesOf(cloud.wsMessages()), (std::vector<std::string>{"exitSession", "stopSharing"}));
  EXPECT_EQ(shareOf(staying), kNotShared);
  settle();
  EXPECT_EQ(cloud.wsConnections(), 2u);
}

TEST_F(CloudShare, ARelayThatEndsEveryConnectionIsDialledWithGrowingPauses) {
  logIn();
  Terminal term;
  // The relay closes each connection as soon as it is accepted.
  cloud.setRelay(RelayBehaviour{.closeAtOnce = true});
  share(term);
  ASSERT_TRUE(cloud.waitForWsConnections(4, 6000ms));
  auto conns = cloud.relayConnections();
  // A gap is the time between two consecutive connections being accepted.
  auto gap = [&](size_t i) { return conns[i].acceptedAt - conns[i - 1].acceptedAt; };
  EXPECT_LT(gap(1), 500ms) << "the first reconnect is immediate";
  // The later pauses grow: at least 700 ms, then at least 1400 ms.
  EXPECT_GE(gap(2), 700ms);
  EXPECT_GE(gap(3), 1400ms);
}

TEST_F(CloudShare, ARelayThatStopsReadingDoesNotHoldUpTheWatchers) {
  logIn();
  Terminal term;
  Watcher watcher(term.termID);
  // The relay accepts but never reads, so what the daemon sends it piles up.
  cloud.setRelay(RelayBehaviour{.reading = false});
  share(term);
  // A 200000-line run must still finish for the watcher within 8 seconds, with the last number in
  // its output.
  auto finish = term.runToFinish(watcher, {"seq 1 200000", {"seq", "1", "200000"}}, 8000);
  ASSERT_TRUE(finish.is_object()) << "cmdFinish held up by the relay";
  EXPECT_NE(finish["prev"]["output"].get<std::string>().find("200000"), std::string::npos);
}

}  // namespace
}  // namespace murvel::e2e
