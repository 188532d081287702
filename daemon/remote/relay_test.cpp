// The relay against a stand-in remote daemon on a Unix socket feeding scripted frames, with a
// real session and a real history database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "core/outgoing.h"
#include "remote/link.h"
#include "remote/relay.h"
#include "remote/stub_remote.h"
#include "store/database.h"
#include "store/history.h"
#include "unit/log_capture.h"
#include "unit/temp_dir.h"

namespace murvel::remote {
namespace {

using namespace std::chrono_literals;
using testing::Frame;
using testing::StubRemote;

// A watcher that keeps every message it is sent.
class Watcher : public MessageSink {
 public:
  // All parts are joined into one string per message; returning true means every post is accepted.
  bool post(OutgoingPtr message) override {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& part : message->parts) text += *part;
    messages_.push_back(std::move(text));
    return true;
  }
  void close() override {}
  bool isOpen() const override { return true; }
  void onClosed(std::function<void()>) override {}

  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Waits until `count` messages came.
  std::vector<std::string> waitFor(size_t count) const {
    // Polls at most 500 times 10 ms, about five seconds, then returns whatever came, so the
    // callers' size checks show any shortfall.
    for (int i = 0; i < 500 && messages().size() < count; ++i) std::this_thread::sleep_for(10ms);
    return messages();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

struct Fixture {
  ::murvel::testing::TempDir home;
  // Dereferencing the Result assumes the database opens in the temporary home.
  std::shared_ptr<store::Database> db = *store::Database::open(home / "data.db");
  store::CommandHistory history = *store::CommandHistory::init(db);
  session::Registry terminals;
  std::shared_ptr<session::TerminalSession> session;
  std::shared_ptr<Watcher> watcher = std::make_shared<Watcher>();
  // Members start in declaration order: dir exists before socketPath copies its path and before
  // remote listens on it; the constructor body then moves dir into link.
  std::unique_ptr<TunnelDir> dir = TunnelDir::make().value();
  std::string socketPath = dir->socketPath();
  StubRemote remote{socketPath};
  std::shared_ptr<Link> link;

  Fixture() {
    session::TerminalMetadata md;
    md.id = "local-term";
    md.dir = "/nonexistent-local-dir";
    md.nextExecID = "local-next";
    md.hostname = "here";
    session = std::make_shared<session::TerminalSession>(md, session::Prompt{});
    session->addRecipient(watcher, false);
    // Empty Child values: the link has no processes to stop, only the directory and the
    // connection.
    link = std::make_shared<Link>(std::move(dir), Child(), Child());
  }

  // The session leaves first, so the stand-in's end does not bring it home while all goes.
  ~Fixture() {
    session->comeHome(link.get());
    link->close();
  }

  // Connects the relay as connect does, with the remote terminal "remote-term" on "there".
  void connect(size_t maxMessage = 1 << 20) {
    run::RunContext ctx{terminals, home.path(), &history, {}};
    // Two names on purpose: "there" appears in lost-connection text, "there.example" in the
    // relayed hostname.
    auto loop = std::make_shared<RemoteReadLoop>(ctx, session, "there", "there.example");
    net::WebSocketRequest request;
    request.url = "ws://127.0.0.1:6624/1/connect?termID=remote-term";
    request.unixSocket = socketPath;
    // maxBody caps one incoming message; the oversize case below sends 2 MiB against the 1 MiB
    // default.
    request.limits.maxBody = maxMessage;
    auto connection = net::connectWebSocket(request, loop->handlers());
    ASSERT_TRUE(connection) << connection.error().text();
    // The connection, goRemote and attach come in this order; anything the remote sends before
    // attach waits in the loop's early buffer.
    link->setConnection("remote-term", *connection);
    session::TerminalMetadata remoteMeta;
    remoteMeta.id = "remote-term";
    remoteMeta.dir = "/srv/remote";
    remoteMeta.hostname = "there.example";
    session->goRemote(remoteMeta, link);
    loop->attach(link);
  }

  std::vector<store::Completion> historyOf(const std::string& text) { return *history.getCompletions(text); }

  // Every history row as "command|dir|hostname", read from the file itself.
  std::vector<std::string> rows() {
    sqlite3* handle = nullptr;
    std::vector<std::string> out;
    // The database file is read directly, so the check does not depend on CommandHistory's
    // queries.
    EXPECT_EQ(sqlite3_open((home / "data.db").c_str(), &handle), SQLITE_OK);
    sqlite3_exec(
        handle, "SELECT command, workingdir, hostname FROM command_history",
        [](void* rows, int, char** values, char**) {
          // Each row arrives as three C strings, joined with "|" into one entry.
          static_cast<std::vector<std::string>*>(rows)->push_back(std::string(values[0]) + "|" + values[1] + "|" + values[2]);
          return 0;
        },
        &out, nullptr);
    sqlite3_close(handle);
    return out;
  }
};

TEST(Relay, PassesMessagesOnUnchangedAndDropsWhatIsNotJSON) {
  Fixture f;
  ::murvel::testing::LogCapture log;
  f.connect();
  const std::string unknown = R"({"type":"somethingNew","x":[1,2,{"y":"\u003c"}]})";
  const std::string untyped = R"({"no":"type"})";
  // Four frames: plain text and a JSON array are dropped (neither is an object), the other two
  // pass, the binary one as text.
  f.remote.send({Frame::text, "this is not json"});
  f.remote.send({Frame::text, "[1,2]"});
  f.remote.send({Frame::text, unknown});
  f.remote.send({Frame::binary, untyped});
  auto seen = f.watcher->waitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], unknown);
  EXPECT_EQ(seen[1], untyped);
  // "this is not json" is 16 bytes; the log gives only that length, never the text.
  EXPECT_TRUE(log.contains("unable to parse message from remote there.example: 16 bytes"));
  EXPECT_FALSE(log.contains("this is not json"));
  EXPECT_TRUE(f.session->remoteMetadata().has_value());
}

TEST(Relay, RecordsRemoteStartsInTheLocalHistoryOnly) {
  Fixture f;
  f.connect();
  // The cmdUpdate below also carries a cmd member; it must not be recorded, since only cmdStart
  // counts.
  f.remote.send({Frame::text, R"({"type":"cmdStart","execID":"e1","cmd":"ls -l","dir":"/srv/remote","prompt":[],"hostname":"there.example"})"});
  f.remote.send({Frame::text, R"({"type":"cmdUpdate","execID":"e1","cmd":"not-a-start","update":"x","all":"x","cleared":false})"});
  f.remote.send({Frame::text, R"({"type":"cmdFinish","execID":"e1","prev":{"execID":"e1","cmd":"ls -l"},"nextExecID":"r2"})"});
  f.watcher->waitFor(3);
  auto found = f.historyOf("ls -l");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(f.historyOf("not-a-start").empty());
  // One row, holding the remote directory and the remote daemon's hostname.
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"ls -l|/srv/remote|there.example"}));
}

TEST(Relay, ExitComesHomeAfterMalformedExitsAreDropped) {
  Fixture f;
  f.connect();
  // An exitSession without an execID, then one whose execID is a number: both are dropped.
  f.remote.send({Frame::text, R"({"type":"exitSession"})"});
  f.remote.send({Frame::text, R"({"type":"exitSession","execID":7})"});
  // This update being broadcast proves the session was still remote after the two bad exits.
  f.remote.send({Frame::text, R"({"type":"cmdUpdate","execID":"still-remote"})"});
  auto seen = f.watcher->waitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("still-remote"), std::string::npos);
  EXPECT_TRUE(f.session->remoteMetadata().has_value());

  f.remote.send({Frame::text, R"({"type":"exitSession","execID":"remote-exit"})"});
  // Four messages: the earlier update plus the homecoming's start, output update and finish.
  seen = f.watcher->waitFor(4);
  ASSERT_EQ(seen.size(), 4u);
  // The homecoming start carries the local directory, a null prompt and the remote hostname.
  EXPECT_NE(seen[1].find(R"("type":"cmdStart","execID":"remote-exit","cmd":"exit","dir":"/nonexistent-local-dir","prompt":null,"hostname":"there.example")"),
            std::string::npos)
      << seen[1];
  EXPECT_NE(seen[2].find(R"("type":"cmdUpdate","execID":"remote-exit","update":"closed connection","all":"closed connection")"),
            std::string::npos)
      << seen[2];
  EXPECT_NE(seen[3].find(R"("type":"cmdFinish","execID":"remote-exit")"), std::string::npos) << seen[3];
  EXPECT_NE(seen[3].find(R"("nextExecID":"local-next")"), std::string::npos) << seen[3];
  // The local prompt: the directory, no host segment.
  EXPECT_NE(seen[3].find(R"("prompt":[{"value":"/nonexistent-local-dir","bg":"#667FF4")"), std::string::npos) << seen[3];
  // No message sent to watchers carries the exitSession type.
  for (const auto& m : seen) EXPECT_EQ(m.find("exitSession"), std::string::npos);
  EXPECT_FALSE(f.session->remoteMetadata().has_value());
  // Once home, forwardIfRemote gives nothing, so requests are handled locally.
  EXPECT_FALSE(f.session->forwardIfRemote("/1/run", "{}").has_value());
}

// The remote daemon or the tunnel goes away, or sends more than the limit at once.
TEST(Relay, ALostConnectionBringsTheSessionHome) {
  // Three endings: the socket dropped, a close frame, and a 2 MiB message over the 1 MiB limit.
  for (Frame end : {Frame{Frame::drop, ""}, Frame{Frame::close, ""}, Frame{Frame::text, std::string(2 << 20, 'x')}}) {
    Fixture f;
    ::murvel::testing::LogCapture log;
    f.connect(1 << 20);
    f.remote.send(end);
    auto seen = f.watcher->waitFor(3);
    ASSERT_EQ(seen.size(), 3u);
    // The lost-connection text names the host word given to connect, "there".
    EXPECT_NE(seen[1].find(R"("update":"lost connection to there")"), std::string::npos) << seen[1];
    EXPECT_NE(seen[2].find(R"("nextExecID":"local-next")"), std::string::npos);
    EXPECT_FALSE(f.session->remoteMetadata().has_value());
    EXPECT_TRUE(log.contains("error getting next message reader"));
  }
}

TEST(Forwarding, LinesAndKeysGoToTheRemoteTerminal) {
  Fixture f;
  f.connect();
  // A 400 answer; its body still comes back as the forward's result.
  f.remote.answer(400, R"({"error":"invalid execID"})");
  auto answer = f.session->forwardIfRemote("/1/run", R"({"termID":"local-term","execID":"r1","cmd":"ls","parsedCmd":{"env":{},"argv":["ls"]}})");
  ASSERT_TRUE(answer);
  ASSERT_TRUE(std::holds_alternative<std::string>(*answer));
  // The remote daemon's body, whatever its status there.
  EXPECT_EQ(std::get<std::string>(*answer), R"({"error":"invalid execID"})");
  f.remote.answer(200, R"({"success":true})");
  answer = f.session->forwardIfRemote("/1/rawInput", R"({"termID":"local-term","execID":"r1","input":"\u0003"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<std::string>(*answer), R"({"success":true})");

  auto seen = f.remote.requests();
  ASSERT_EQ(seen.size(), 3u);  // the websocket, then the two forwarded requests
  EXPECT_EQ(seen[1].target(), "/1/run");
  // The JSON is re-dumped with keys in sorted order and termID set to the remote terminal's ID.
  EXPECT_EQ(seen[1].body(), R"({"cmd":"ls","execID":"r1","parsedCmd":{"argv":["ls"],"env":{}},"termID":"remote-term"})");
  EXPECT_EQ(seen[2].target(), "/1/rawInput");
  EXPECT_EQ(seen[2].body(), R"({"execID":"r1","input":"\u0003","termID":"remote-term"})");
  for (const auto& request : seen) {
    // Every request carries the loopback Host and no Origin header.
    EXPECT_EQ(request[boost::beast::http::field::host], "127.0.0.1:6624");
    EXPECT_EQ(request.count(boost::beast::http::field::origin), 0u);
  }
  // Nothing changed here: the local session still expects its own next line.
  EXPECT_EQ(f.session->metadata().nextExecID, "local-next");
}

TEST(Forwarding, AFailedForwardIsRefusedWithItsReason) {
  // A tunnel whose far end is not there.
  auto link = std::make_shared<Link>(TunnelDir::make().value(), Child(), Child());
  // A null connection is accepted; only the remote termID is set.
  link->setConnection("remote-term", nullptr);
  session::TerminalMetadata md;
  md.id = "local-term";
  auto session = std::make_shared<session::TerminalSession>(md, session::Prompt{});
  session->goRemote(md, link);
  auto answer = session->forwardIfRemote("/1/run", R"({"termID":"local-term"})");
  ASSERT_TRUE(answer);
  const auto* refusal = std::get_if<session::Refusal>(&*answer);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 500);
  EXPECT_EQ(refusal->text, "unable to forward command: http client error:");
  // The detail carries the client's reason, here a failed connection to the Unix socket.
  EXPECT_NE(refusal->detail.find("connecting to unix socket"), std::string::npos) << refusal->detail;
}

}  // namespace
}  // namespace murvel::remote
