// The parts of connect that need no second host; the whole way is tested end to end against a
// real sshd.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "remote/connect.h"
#include "unit/log_capture.h"
#include "unit/temp_dir.h"

namespace murvel::remote {
namespace {

using namespace std::chrono_literals;

class Watcher : public MessageSink {
 public:
  // Joins the parts of each posted message into one line, so a test can search everything the
  // session sent as plain text.
  bool post(OutgoingPtr message) override {
    std::string text;
    for (const auto& part : message->parts) text += *part;
    // The mutex guards all_ between post and all.
    std::lock_guard lock(mutex_);
    all_ += text + "\n";
    return true;
  }
  void close() override {}
  bool isOpen() const override { return true; }
  void onClosed(std::function<void()>) override {}
  std::string all() const {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  mutable std::mutex mutex_;
  std::string all_;
};

// Runs connect with these arguments in a fresh local session; what the watcher saw.
std::string runConnect(std::vector<std::string> argv, ::murvel::testing::LogCapture& log) {
  ::murvel::testing::TempDir home;
  session::Registry terminals;
  session::TerminalMetadata md;
  md.id = "t";
  md.dir = home.path();
  md.nextExecID = "n";
  // A local session with a made-up terminal id, directory and next execID; the watcher is added as
  // a recipient to see every broadcast.
  auto session = std::make_shared<session::TerminalSession>(md, session::Prompt{});
  auto watcher = std::make_shared<Watcher>();
  session->addRecipient(watcher, false);
  auto execution = std::make_shared<session::Execution>();
  execution->execID = "e";
  execution->parsedCmd.argv = std::move(argv);
  // The context carries the registry and the temporary home directory.
  runBuiltinConnect(run::RunContext{terminals, home.path(), nullptr, {}}, session, execution);
  // None of these cases gets as far as joining a remote terminal, so the session must stay local.
  EXPECT_FALSE(session->remoteMetadata());
  return watcher->all();
}

TEST(Connect, WrongArgumentCountsStartNothing) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"connect"}, "connect expects 1 argument(s), got 0"},
      {{"connect", "a", "b"}, "connect expects 1 argument(s), got 2"},
  };
  for (const auto& [argv, message] : cases) {
    ::murvel::testing::LogCapture log;
    std::string seen = runConnect(argv, log);
    // The count message must appear as a printed update, a cmdFinish must follow, and the log must
    // show no uname step.
    EXPECT_NE(seen.find(R"("update":")" + message + "\""), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"("type":"cmdFinish")"), std::string::npos);
    EXPECT_FALSE(log.contains("remote host OS"));
  }
}

TEST(Connect, AHostThatLooksLikeAnOptionIsRefused) {
  ::murvel::testing::TempDir scratch;
  const std::string marker = scratch / "ran";
  ::murvel::testing::LogCapture log;
  std::string seen = runConnect({"connect", "-oProxyCommand=touch " + marker}, log);
  EXPECT_NE(seen.find("invalid host: -oProxyCommand"), std::string::npos) << seen;
  // No log of the uname step means ssh was never started.
  EXPECT_FALSE(log.contains("remote host OS"));
  // The marker file would exist only if ssh had run the proxy command, so its absence shows
  // nothing ran.
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

TEST(Connect, ReadsTheRemoteTerminalFromItsInitReply) {
  auto md = parseInitReply(
      R"({"firstPrompt":[],"metadata":{"termID":"0b1c2d3e-aaaa-4bbb-8ccc-123456789abc","dir":"/home/r","nextExecID":"x1","hostname":"far","env":{"PATH":["/bin","/usr/bin"],"LANG":"C"},"share":{"publicLink":false}}})");
  ASSERT_TRUE(md) << md.error().text();
  EXPECT_EQ(md->id, "0b1c2d3e-aaaa-4bbb-8ccc-123456789abc");
  EXPECT_EQ(md->dir, "/home/r");
  EXPECT_EQ(md->nextExecID, "x1");
  EXPECT_EQ(md->hostname, "far");
  EXPECT_EQ(md->envList("PATH"), (std::vector<std::string>{"/bin", "/usr/bin"}));
  EXPECT_EQ(md->envStr("LANG"), "C");
}

TEST(Connect, RefusesInitRepliesOfAnyOtherShape) {
  for (const char* body : {"", "garbage", "[]", R"({"error":"nope"})", R"({"metadata":[]})",
                           R"({"metadata":{"termID":5}})", R"({"metadata":{"termID":""}})",
                           R"({"metadata":{"termID":"abc&x=/../1"}})"}) {
    // Each body fails at a different check: not JSON, not an object, no metadata, metadata not an
    // object, a non-string termID, an empty one, or one with characters other than hex digits and
    // dashes.
    EXPECT_FALSE(parseInitReply(body)) << body;
  }
}

}  // namespace
}  // namespace murvel::remote
