// Terminal sessions through real websockets: creating and viewing sessions, who may watch
// them, and how broadcasts reach every watcher whatever the others do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "e2e/daemon.h"
#include "e2e/process_state.h"
#include "e2e/raw_watcher.h"
#include "e2e/session_messages.h"
#include "e2e/terminal.h"

namespace murvel::e2e {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

DaemonOptions withSystemPath() {
  DaemonOptions options;
  options.systemFiles["/etc/environment"] = "PATH=\"/usr/local/bin:/usr/bin:/bin\"\n";
  return options;
}

std::vector<std::string> keysOf(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Runs a line that prints several lines and returns its execID once the watcher saw it end.
std::string runCounting(Terminal& term, Watcher& watcher, int lines) {
  const std::string execID = term.nextExecID;
  std::string script = "i=0; while [ $i -lt " + std::to_string(lines) + " ]; do i=$((i+1)); echo line $i; done";
  auto finish = term.runToFinish(watcher, {"count", {"sh", "-c", script}});
  EXPECT_TRUE(finish.is_object()) << "no cmdFinish for " << execID;
  return execID;
}

// The messages of one execution run from start to finish, with the output complete.
void expectWholeRun(const Watcher& watcher, const std::string& execID, const std::string& output) {
  auto messages = messagesFor(watcher, execID);
  ASSERT_GE(messages.size(), 3u) << execID;
  EXPECT_EQ(messages.front()["type"], "cmdStart");
  EXPECT_EQ(messages.back()["type"], "cmdFinish");
  for (size_t i = 1; i + 1 < messages.size(); ++i) EXPECT_EQ(messages[i]["type"], "cmdUpdate");
  EXPECT_EQ(messages[messages.size() - 2]["all"], output);
  EXPECT_EQ(messages.back()["prev"]["output"], output);
}

std::string countingOutput(int lines) {
  std::string out;
  for (int i = 1; i <= lines; ++i) out += "line " + std::to_string(i) + "\r\n";
  return out;
}

// A fresh daemon answers init with the first prompt and the session metadata, each in a fixed key
// order.
TEST(Sessions, InitAnswersFirstPromptThenMetadata) {
  Daemon daemon(withSystemPath());
  auto res = post("/1/init");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers["content-type"], "application/json");
  auto reply = ordered_json::parse(res.body);
  // Keys are compared as a sequence, so both which keys appear and the order the daemon wrote them
  // in must match.
  EXPECT_EQ(keysOf(reply), (std::vector<std::string>{"firstPrompt", "metadata"}));
  EXPECT_EQ(reply["firstPrompt"], ordered_json::parse(R"([{"value":"~","bg":"#667FF4","fg":"#000"}])"));

  const auto& metadata = reply["metadata"];
  // The metadata keys are fixed in order as well.
  EXPECT_EQ(keysOf(metadata), (std::vector<std::string>{"termID", "dir", "nextExecID", "hostname", "env", "share"}));
  const std::string termID = metadata["termID"], nextExecID = metadata["nextExecID"];
  EXPECT_TRUE(isUUID(termID)) << termID;
  EXPECT_TRUE(isUUID(nextExecID)) << nextExecID;
  EXPECT_NE(termID, nextExecID);
  EXPECT_EQ(metadata["dir"], daemon.home());
  // This is compared on the dumped text, so key order and the difference between false and 0 both
  // count.
  EXPECT_EQ(metadata["share"].dump(), R"({"publicLink":false,"githubRepoID":0})");

  const auto& env = metadata["env"];
  auto names = keysOf(env);
  // Environment names must come out sorted.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(env["PATH"], ordered_json::parse(R"(["/usr/local/bin","/usr/bin","/bin"])"));
  EXPECT_EQ(env["HOME"], daemon.home());
  EXPECT_EQ(env["TERM"], "xterm");

  // Every session is new: another init gives other ids.
  auto second = post("/1/init").json();
  EXPECT_NE(second["metadata"]["termID"], termID);
}

TEST(Sessions, InitFromAnotherSenderIsRefused) {
  Daemon daemon;
  auto remote = request("POST", "/1/init", "", {}, "127.0.0.1", "127.0.0.2");
  EXPECT_EQ(remote.status, 403);
  EXPECT_EQ(remote.body, R"({"error":"attempt to init from remote address"})");
  EXPECT_EQ(remote.headers["content-type"], "application/json");
  // An IPv6 loopback sender with a matching Host header is refused the same way, so ::1 does not
  // pass as local for init.
  auto v6 = request("POST", "/1/init", "", {{"Host", "[::1]:6624"}}, "::1");
  EXPECT_EQ(v6.status, 403);
  EXPECT_EQ(v6.body, R"({"error":"attempt to init from remote address"})");
}

TEST(Sessions, ViewOfNewSessionHasEmptyHistory) {
  Daemon daemon;
  Terminal term;
  // Terminal's constructor must have run init and kept the termID before there is anything to
  // view.
  ASSERT_FALSE(term.termID.empty());
  auto res = postJSON("/1/view", {{"termID", term.termID}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers["content-type"], "application/json");
  auto view = ordered_json::parse(res.body);
  EXPECT_EQ(keysOf(view).at(0), "terminalMetadata");
  EXPECT_EQ(keysOf(view).at(1), "executionHistory");
  // This is checked on the raw body, so an empty history must be written as [] and not as null or
  // left out.
  EXPECT_NE(res.body.find(R"("executionHistory":[])"), std::string::npos) << res.body;
  // Each side goes through dump and parse so it compares as the same json type that initReply
  // holds.
  EXPECT_EQ(json::parse(view["terminalMetadata"].dump()), term.initReply["metadata"]);
  EXPECT_EQ(json::parse(view["currentPrompt"].dump()), term.initReply["firstPrompt"]);
}

TEST(Sessions, ViewRejectsBadBodies) {
  Daemon daemon;
  Terminal term;
  // Each pair is a body and the error it must give. Any body that fails to parse as a JSON object
  // gives the parse error, including a 20000-deep nesting and invalid UTF-8 bytes. A missing,
  // wrongly cased or non-text termID gives "no termID provided". A well-formed text naming no
  // session gives "invalid termID provided".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "couldn't parse request"},
      {"not json", "couldn't parse request"},
      {"[\"" + term.termID + "\"]", "couldn't parse request"},
      {"\"" + term.termID + "\"", "couldn't parse request"},
      {"{\"termID\":", "couldn't parse request"},
      {std::string(20000, '[') + std::string(20000, ']'), "couldn't parse request"},
      {"{\"termID\":\"\xff\xfe\"}", "couldn't parse request"},
      {R"({"termID":5})", "no termID provided"},
      {R"({"termID":null})", "no termID provided"},
      {R"({"termID":["x"]})", "no termID provided"},
      {R"({})", "no termID provided"},
      {R"({"termid":"x"})", "no termID provided"},
      {R"({"termID":"00000000-0000-4000-8000-000000000000"})", "invalid termID provided"},
      {R"({"termID":""})", "invalid termID provided"},
  };
  for (const auto& [body, error] : cases) {
    auto res = post("/1/view", body);
    // Only the first 40 bytes of a body go into failure output, which keeps the 40000-byte case
    // readable.
    EXPECT_EQ(res.status, 400) << body.substr(0, 40);
    EXPECT_EQ(res.json(), json({{"error", error}})) << body.substr(0, 40);
    EXPECT_EQ(res.headers["content-type"], "application/json") << body.substr(0, 40);
  }
  // After all the refusals the real session can still be viewed.
  EXPECT_EQ(term.view()["terminalMetadata"]["termID"], term.termID);
}

TEST(Sessions, ConnectRejectsBadQueries) {
  Daemon daemon;
  Terminal term;
  // Query cases: a missing termID, a repeated termID (an error of its own even when both values
  // name the session), and values naming no session.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/1/connect", "no termID provided"},
      {"/1/connect?other=1", "no termID provided"},
      {"/1/connect?termID=" + term.termID + "&termID=" + term.termID, "multiple termIDs provided"},
      {"/1/connect?termID=nope", "invalid termID provided"},
      {"/1/connect?termID=", "invalid termID provided"},
  };
  for (const auto& [target, error] : cases) {
    auto res = request("GET", target);
    EXPECT_EQ(res.status, 400) << target;
    EXPECT_EQ(res.json(), json({{"error", error}})) << target;
  }
  // Requests for a known session that are no websocket handshake are refused too.
  const std::string target = "/1/connect?termID=" + term.termID;
  // A plain GET for a known session is not a websocket handshake, so it gets 400.
  EXPECT_EQ(request("GET", target).status, 400);
  // The upgrade headers come without a websocket key; any 4xx status is accepted.
  auto keyless = request("GET", target, "", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}});
  EXPECT_GE(keyless.status, 400);
  EXPECT_LT(keyless.status, 500);

  // A watcher for an unknown id fails to connect, while one for the real id connects and sees a
  // run through to its finish.
  Watcher unknown("nope");
  EXPECT_FALSE(unknown.connected());
  Watcher known(term.termID);
  EXPECT_TRUE(known.connected()) << known.error();
  EXPECT_TRUE(term.runToFinish(known, {"true", {"true"}}).is_object());
}

// The source address decides what another machine sees: nothing until the session is shared by
// local link, and after that watching only.
TEST(Sessions, OtherMachinesSeeOnlySessionsSharedByLocalLink) {
  Daemon daemon;
  Terminal term;
  const std::string other = "127.0.0.2";
  const std::string unknownID = "00000000-0000-4000-8000-000000000000";
  // These send view or connect as coming from the given source address.
  auto view = [&](const std::string& id, const std::string& source) {
    return request("POST", "/1/view", json({{"termID", id}}).dump(), {}, "127.0.0.1", source);
  };
  auto connect = [&](const std::string& id, const std::string& source) {
    return request("GET", "/1/connect?termID=" + id, "", {}, "127.0.0.1", source);
  };
  // The unknown-id replies are the baseline. A remote request for the real but unshared session
  // must match them in status, body and content type, so a remote sender cannot tell the session
  // exists.
  auto unknownView = view(unknownID, "");
  auto remoteView = view(term.termID, other);
  EXPECT_EQ(remoteView.status, 400);
  EXPECT_EQ(remoteView.body, unknownView.body);
  EXPECT_EQ(remoteView.headers["content-type"], unknownView.headers["content-type"]);
  auto unknownConnect = connect(unknownID, "");
  auto remoteConnect = connect(term.termID, other);
  EXPECT_EQ(remoteConnect.status, unknownConnect.status);
  EXPECT_EQ(remoteConnect.body, unknownConnect.body);
  EXPECT_EQ(remoteConnect.body, R"({"error":"invalid termID provided"})");
  // A websocket from the other machine fails for the unshared session too.
  EXPECT_FALSE(Watcher(term.termID, {}, other).connected());

  // Only this machine may share.
  EXPECT_EQ(request("POST", "/1/shareLocal", json({{"termID", term.termID}}).dump(), {}, "127.0.0.1", other).status,
            403);
  // The refused share left the session hidden from the other machine.
  EXPECT_EQ(view(term.termID, other).status, 400);
  ASSERT_EQ(postJSON("/1/shareLocal", {{"termID", term.termID}}).status, 200);

  auto shared = view(term.termID, other);
  ASSERT_EQ(shared.status, 200) << shared.body;
  EXPECT_EQ(shared.json()["terminalMetadata"]["termID"], term.termID);
  // After sharing, a remote watcher connects and gets the same output as a run followed by the
  // local watcher.
  Watcher remote(term.termID, {}, other);
  ASSERT_TRUE(remote.connected()) << remote.error();
  Watcher local(term.termID);
  auto finish = term.runToFinish(local, {"echo shared", {"echo", "shared"}});
  ASSERT_TRUE(finish.is_object());
  EXPECT_TRUE(remote.waitForType("cmdFinish", finish["execID"]).is_object());
  EXPECT_EQ(Terminal::lastOutput(remote, finish["execID"]), "shared\r\n");
  // Sharing opens watching only, not the control routes.
  auto run = request("POST", "/1/run", json({{"termID", term.termID}}).dump(), {}, "127.0.0.1", other);
  EXPECT_EQ(run.status, 403);
}

// Once its handshake is answered a watcher gets every later message, even of a line sent at
// once: cd broadcasts without starting a program, so it is the quickest to follow.
TEST(Sessions, WatcherReceivesEverythingBroadcastAfterItsHandshake) {
  // No git on the search path keeps the prompts, and so the loop, quick.
  DaemonOptions options;
  // PATH names a directory that does not exist.
  options.systemFiles["/etc/environment"] = "PATH=\"/nonexistent-e2e\"\n";
  Daemon daemon(options);
  // This is repeated 100 times, each with a new terminal and watcher connected just before the cd
  // is sent, to catch a watcher that is registered too late for an immediate broadcast.
  for (int i = 0; i < 100; ++i) {
    Terminal term;
    Watcher watcher(term.termID);
    const std::string execID = term.nextExecID;
    ASSERT_TRUE(term.runToFinish(watcher, {"cd /tmp", {"cd", "/tmp"}}).is_object()) << i;
    // cd yields exactly a start and a finish with no updates, and the watcher must have both.
    ASSERT_EQ(typesOf(messagesFor(watcher, execID)), (std::vector<std::string>{"cmdStart", "cmdFinish"})) << i;
  }
}

TEST(Sessions, TwoWatchersReceiveTheSameBroadcasts) {
  Daemon daemon;
  Terminal term;
  Watcher first(term.termID), second(term.termID);
  ASSERT_TRUE(first.connected() && second.connected());
  const std::string execID = runCounting(term, first, 3);
  // runToFinish waited only on first, so second's finish is awaited separately before comparing.
  ASSERT_TRUE(second.waitForType("cmdFinish", execID).is_object());
  expectWholeRun(first, execID, countingOutput(3));
  // The whole message lists must be equal: the same messages, in the same order, with the same
  // content.
  EXPECT_EQ(first.messages(), second.messages());
}

// A closed page's connection goes at the next broadcast: the daemon gives its descriptor
// back, and a watcher after it still gets every message.
TEST(Sessions, ClosedWatchersAreDroppedAndOthersGetEverything) {
  Daemon daemon;
  Terminal term;
  Watcher before(term.termID);
  runCounting(term, before, 1);
  // The descriptor count is taken once `before` is connected and a run has ended, as the reference
  // for the check at the end.
  const size_t baseline = processState(daemon.pid()).descriptors;

  std::vector<std::unique_ptr<Watcher>> closing;
  // Twenty watchers connect and then close before any further broadcast, so the daemon must find
  // them dead while sending.
  for (int i = 0; i < 20; ++i) closing.push_back(std::make_unique<Watcher>(term.termID));
  Watcher after(term.termID);
  ASSERT_TRUE(after.connected());
  for (auto& w : closing) w->close();

  std::vector<std::string> execIDs;
  // Three runs of 1, 5 and 40 lines, all waited on through `before`.
  for (int lines : {1, 5, 40}) execIDs.push_back(runCounting(term, before, lines));
  for (size_t i = 0; i < execIDs.size(); ++i) {
    ASSERT_TRUE(after.waitForType("cmdFinish", execIDs[i]).is_object());
    // The line counts are indexed in the same order as the loop above.
    expectWholeRun(after, execIDs[i], countingOutput(std::vector<int>{1, 5, 40}[i]));
  }
  // `after` joined once the first line had ended, and missed nothing since.
  auto all = before.messages();
  // The last after.count() messages of `before` are those broadcast since `after` joined. For
  // example, if before holds 60 and after holds 50, since is before's messages 10 to 59.
  std::vector<json> since(all.end() - static_cast<long>(after.count()), all.end());
  EXPECT_EQ(after.messages(), since);
  // That window must begin at the first of the three runs.
  EXPECT_EQ(since.front()["execID"], execIDs.front());

  // This polls every 20 ms for up to 5 seconds, since the closed connections' descriptors may be
  // released some time after the broadcasts.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (processState(daemon.pid()).descriptors > baseline + 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The one extra is `after`'s connection.
  EXPECT_LE(processState(daemon.pid()).descriptors, baseline + 1);
}

// The messages with each run of cmdUpdates of one execution folded into one, as the daemon merges
// them for a watcher that is behind: the updates joined, the last "all", any "cleared".
std::vector<json> withUpdatesMerged(const std::vector<json>& messages) {
  // Each message is walked once. A cmdUpdate is folded into the last output entry when that entry
  // is a cmdUpdate of the same execID; anything else is appended unchanged.
  std::vector<json> out;
  for (const auto& m : messages) {
    const bool update = m.value("type", "") == "cmdUpdate";
    if (update && !out.empty() && out.back().value("type", "") == "cmdUpdate" && out.back()["execID"] == m["execID"]) {
      json& last = out.back();
      // The update texts are joined; for example, "a" then "b" give "ab". Each cmdUpdate must
      // carry a text update and a boolean cleared, or get throws.
      last["update"] = last["update"].get<std::string>() + m["update"].get<std::string>();
      // The later "all" replaces the earlier one, as it holds the whole output so far.
      last["all"] = m["all"];
      // The result is cleared if either part was.
      last["cleared"] = last["cleared"].get<bool>() || m["cleared"].get<bool>();
      continue;
    }
    out.push_back(m);
  }
  return out;
}

TEST(Sessions, FiftyWatchersReceiveTheSameMessagesInOrder) {
  Daemon daemon;
  Terminal term;
  std::vector<std::unique_ptr<Watcher>> watchers;
  for (int i = 0; i < 50; ++i) {
    watchers.push_back(std::make_unique<Watcher>(term.termID));
    ASSERT_TRUE(watchers.back()->connected()) << i << ": " << watchers.back()->error();
  }
  std::vector<std::string> execIDs;
  // All three runs are waited on only through watchers[0].
  for (int lines : {2, 30, 200}) execIDs.push_back(runCounting(term, *watchers[0], lines));
  // Each watcher waits for the finish of the last run, the last of the three to end.
  for (auto& w : watchers) ASSERT_TRUE(w->waitForType("cmdFinish", execIDs.back()).is_object());
  // The comparison uses the merged form, since a watcher that fell behind may get updates already
  // merged. That changes how many messages arrive but not their content.
  const auto reference = withUpdatesMerged(watchers[0]->messages());
  expectWholeRun(*watchers[0], execIDs.back(), countingOutput(200));
  for (size_t i = 1; i < watchers.size(); ++i) {
    EXPECT_EQ(withUpdatesMerged(watchers[i]->messages()), reference) << "watcher " << i;
  }
}

// Junk, floods, pings, broken frames and vanished peers on some connections leave the other
// watchers' streams whole; connections that keep to the protocol keep receiving.
TEST(Sessions, MisbehavingWatchersChangeNothingForOthers) {
  Daemon daemon;
  Terminal term;
  // `good` keeps to the protocol and is the reference. Each RawWatcher drives its connection frame
  // by frame.
  Watcher good(term.termID);
  RawWatcher junk(term.termID), pinger(term.termID), flooder(term.termID), broken(term.termID), oversized(term.termID),
      vanishing(term.termID), closing(term.termID);
  for (auto* w : {&junk, &pinger, &flooder, &broken, &oversized, &vanishing, &closing}) ASSERT_TRUE(w->connected());
  // The first run's execID is reused below in a forged cmdStart.
  const std::string first = runCounting(term, good, 3);

  EXPECT_TRUE(junk.sendText("hello"));
  // A watcher sends a message shaped like a broadcast; the checks below confirm it does not appear
  // in good's stream.
  EXPECT_TRUE(junk.sendText("{\"type\":\"cmdStart\",\"execID\":\"" + first + "\"}"));
  EXPECT_TRUE(junk.sendBinary(std::string("\x00\xff\x01", 3)));
  EXPECT_TRUE(pinger.sendPing());
  EXPECT_TRUE(pinger.waitForPong(5000));
  // Sends 256 text frames of 64 KiB each, 16 MiB in all.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(flooder.sendText(std::string(64 * 1024, 'f')));
  // These bytes are no valid websocket frame, and the daemon must close that connection.
  EXPECT_TRUE(broken.sendRawBytes("\xff\xff\xff\xff GET / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(broken.waitForClosed(5000));
  // The daemon may hang up before the whole message went out.
  (void)oversized.sendText(std::string(4 << 20, 'o'));
  // A 4 MiB text message gets the connection closed.
  EXPECT_TRUE(oversized.waitForClosed(5000));
  vanishing.vanish();
  EXPECT_TRUE(closing.closeHandshake());

  std::vector<std::string> execIDs;
  for (int lines : {1, 50}) execIDs.push_back(runCounting(term, good, lines));
  expectWholeRun(good, execIDs[0], countingOutput(1));
  expectWholeRun(good, execIDs[1], countingOutput(50));
  // Only junk, pinger and flooder are expected to stay open, and each must receive as many
  // messages as good did.
  for (auto* w : {&junk, &pinger, &flooder}) {
    EXPECT_TRUE(w->waitForMessages(good.count(), 10000)) << w->textMessages() << " of " << good.count();
  }
  EXPECT_TRUE(daemon.running());
}

TEST(Sessions, PromptShowsTheGitBranchOfARepositoryUnderHome) {
  Daemon daemon(withSystemPath());
  // The repository is made through the host's view of the daemon's home, while paths the daemon
  // reports use home().
  const std::string repo = daemon.hostHome() + "/work/repo";
  std::filesystem::create_directories(repo);
  // The repository is initialised with branch main, so the prompt has a branch to show.
  ASSERT_EQ(std::system(("git init -q -b main " + repo).c_str()), 0);
  Terminal term;
  Watcher watcher(term.termID);
  auto finish = term.runToFinish(watcher, {"cd work/repo", {"cd", "work/repo"}});
  ASSERT_TRUE(finish.is_object());
  // The prompt has two segments: the directory shortened under ~, then the branch.
  EXPECT_EQ(finish["prompt"], json::parse(R"([{"value":"~/work/repo","bg":"#667FF4","fg":"#000"},
                                               {"value":"main","bg":"#97D68A","fg":"#000"}])"));
  EXPECT_EQ(term.view()["currentPrompt"], finish["prompt"]);
  // The next line is shown under that prompt.
  const std::string execID = term.nextExecID;
  // Only the status is checked here; the cmdStart of this line must carry the prompt and directory
  // it was typed under.
  ASSERT_EQ(term.run({"true", {"true"}}).status, 200);
  auto start = watcher.waitForType("cmdStart", execID);
  EXPECT_EQ(start["prompt"], finish["prompt"]);
  EXPECT_EQ(start["dir"], daemon.home() + "/work/repo");
}

}  // namespace
}  // namespace murvel::e2e
