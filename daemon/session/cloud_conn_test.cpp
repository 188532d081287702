// The session's cloud relay connection: what reaches it, in which order, and when it is closed.
#include <gtest/gtest.h>

#include <mutex>

#include "session/session.h"

namespace murvel::session {
namespace {

// Every recipient writes into one journal, so the order across recipients shows.
struct Journal {
  // Guards `entries`, so each post or close adds one whole entry even when several threads post at
  // once.
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
};

// Records each post and its first close as "<name> <text>" entries. Once closed, post returns
// false, which the session reads as the recipient having gone; onClosed drops its callback, so
// removal through it never happens in these tests.
class JournalSink : public MessageSink {
 public:
  JournalSink(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  bool post(OutgoingPtr message) override {
    if (closed_) return false;
    journal_.add(name_ + " " + message->joined());
    return true;
  }
  void close() override {
    // Only the first close is recorded, so closing twice shows as one entry.
    if (!closed_) journal_.add(name_ + " closed");
    closed_ = true;
  }
  bool isOpen() const override { return !closed_; }
  void onClosed(std::function<void()>) override {}

 private:
  Journal& journal_;
  std::string name_;
  bool closed_ = false;
};

class CloudConn : public ::testing::Test {
 protected:
  Journal journal;
  // Each test gets a new session with id "t1", the id that LeavingTheRegistryClosesIt removes.
  SessionPtr session = newSession();

  static SessionPtr newSession() {
    TerminalMetadata metadata;
    metadata.id = "t1";
    return std::make_shared<TerminalSession>(metadata, Prompt{});
  }

  std::shared_ptr<JournalSink> sink(const std::string& name) { return std::make_shared<JournalSink>(journal, name); }
};

using Entries = std::vector<std::string>;

// "cloud" was set between "a" and "b" yet comes after both, and the viewerList passed on reaches
// only a and b.
TEST_F(CloudConn, GetsEveryMessageAfterTheWatchersButNothingPassedOnFromIt) {
  session->addRecipient(sink("a"), false);
  session->setCloudConn(sink("cloud"));
  session->addRecipient(sink("b"), true);
  session->broadcast(std::string("m1"));
  session->passOn(R"({"type":"viewerList"})");
  session->broadcast(std::string("m2"));
  EXPECT_EQ(journal.entries, (Entries{"a m1", "b m1", "cloud m1", R"(a {"type":"viewerList"})",
                                      R"(b {"type":"viewerList"})", "a m2", "b m2", "cloud m2"}));
}

// "a" is not from another machine, so it stays and still gets "later"; the share is reset to
// defaults, clearing githubRepoID 7.
TEST_F(CloudConn, StopTellsTheRelayThenClosesItAndNothingFollows) {
  session->addRecipient(sink("a"), false);
  session->setCloudConn(sink("cloud"));
  session->setShare({true, false, 7});
  session->stopSharing();
  session->broadcast(std::string("later"));
  EXPECT_EQ(journal.entries, (Entries{R"(a {"type":"stopSharing"})", R"(cloud {"type":"stopSharing"})",
                                      "cloud closed", "a later"}));
  EXPECT_FALSE(session->hasCloudConn());
  EXPECT_EQ(session->share().githubRepoID, 0);
}

// The old connection is closed when replaced, before any broadcast, and gets nothing after.
TEST_F(CloudConn, ANewConnectionClosesTheOneItReplaces) {
  session->setCloudConn(sink("old"));
  session->setCloudConn(sink("new"));
  session->broadcast(std::string("m"));
  EXPECT_EQ(journal.entries, (Entries{"old closed", "new m"}));
}

// Removing the session from the registry ends its cloud connection after the last message has
// reached it.
TEST_F(CloudConn, LeavingTheRegistryClosesIt) {
  Registry terminals;
  terminals.insert(session);
  session->setCloudConn(sink("cloud"));
  session->broadcast(std::string("exitSession"));
  ASSERT_TRUE(terminals.remove("t1"));
  EXPECT_EQ(journal.entries, (Entries{"cloud exitSession", "cloud closed"}));
  EXPECT_FALSE(session->hasCloudConn());
}

// Without a cloud connection the first call returns early and publicLink stays set; with one, only
// the cloud part of the share is cleared.
TEST_F(CloudConn, StoppingCloudSharingKeepsALocalLink) {
  session->addRecipient(sink("a"), true);
  session->setShare({true, true, 0});
  session->stopCloudSharing();  // not shared through the cloud: nothing happens
  EXPECT_TRUE(session->share().publicLink);

  session->setCloudConn(sink("cloud"));
  session->stopCloudSharing();
  EXPECT_EQ(journal.entries, (Entries{R"(cloud {"type":"stopSharing"})", "cloud closed"}));
  EXPECT_FALSE(session->share().publicLink);
  EXPECT_TRUE(session->share().localLink);
  EXPECT_TRUE(session->openToOtherMachines());
}

}  // namespace
}  // namespace murvel::session
