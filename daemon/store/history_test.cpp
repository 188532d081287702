/*
 * Exercises CommandHistory against a real file with a controllable clock: deduplication and
 * ordering of completions, LIKE wildcards, empty inputs, persistence across reopening, corrupt and
 * locked files, a row the index cannot mirror, and many threads sharing one handle. The fixture's
 * clock returns the now member, which push sets before each insert.
 */
#include "store/history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "unit/log_capture.h"
#include "unit/temp_dir.h"

namespace murvel::store {
namespace {

using testing::LogCapture;
using testing::TempDir;

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = initDB(path);
    ASSERT_TRUE(opened) << opened.error().text();
    db = *opened;
    // The lambda captures this, so later changes to now reach pushHistory.
    auto created = CommandHistory::init(db, [this] { return now; });
    ASSERT_TRUE(created) << created.error().text();
    history.emplace(std::move(*created));
  }

  void push(const std::string& command, std::int64_t seconds) {
    now = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    auto err = history->pushHistory({command, "/home/u", "box"});
    ASSERT_FALSE(err) << err->text();
  }

  std::vector<Completion> search(std::string_view text) {
    auto found = history->getCompletions(text);
    EXPECT_TRUE(found) << found.error().text();
    // A failed search is recorded by EXPECT_TRUE and then treated as no completions.
    return found ? *found : std::vector<Completion>{};
  }

  std::vector<std::string> searchCommands(std::string_view text) {
    std::vector<std::string> commands;
    for (auto& c : search(text)) commands.push_back(c.command);
    return commands;
  }

  // Replaces the files under the open handle with bytes that are not a database: the main
  // file, the write-ahead log, and the log's shared index (zeroed, so the handle rereads both).
  void corruptFile() {
    dir.write("data.db", std::string(8192, 'x'));
    dir.write("data.db-wal", std::string(8192, 'x'));
    dir.write("data.db-shm", std::string(32768, '\0'));
  }

  TempDir dir;
  std::string path = dir / "data.db";
  std::shared_ptr<Database> db;
  std::chrono::system_clock::time_point now;
  std::optional<CommandHistory> history;
};

TEST_F(HistoryTest, RepeatedCommandIsOneCompletionWithItsLatestTime) {
  push("ls", 100);
  push("ls", 300);
  push("ls", 200);
  // Three rows of one line give one completion, with 300 though it was not the last inserted.
  EXPECT_EQ(search("l"), (std::vector<Completion>{{"ls", 300}}));
}

TEST_F(HistoryTest, MatchesAnywhereNewestFirstIgnoringCase) {
  push("git status", 100);
  push("ls", 150);
  push("legit", 200);
  // Older than the row at 100, so "git status" keeps 100 and stays behind "legit" at 200.
  push("git status", 50);
  const std::vector<Completion> expected{{"legit", 200}, {"git status", 100}};
  EXPECT_EQ(search("git"), expected);
  EXPECT_EQ(search("GIT"), expected);
}

TEST_F(HistoryTest, PercentAndUnderscoreInTheTextAreWildcards) {
  push("ls -la", 1);
  push("a_b", 2);
  push("axb", 3);
  push("echo 100%", 4);
  push("ab", 5);
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  // Each text becomes "%text%": "%" and "_" match every line, "a_b" matches axb and a_b but not
  // ab, and "0%" only "echo 100%".
  const Case cases[] = {
      {"%", {"ab", "echo 100%", "axb", "a_b", "ls -la"}},
      {"a_b", {"axb", "a_b"}},
      {"_", {"ab", "echo 100%", "axb", "a_b", "ls -la"}},
      {"0%", {"echo 100%"}},
      {"l%a", {"ls -la"}},
      {"zzz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(searchCommands(c.text), c.expected) << c.text;
}

TEST_F(HistoryTest, EmptyCommandIsNeverStored) {
  LogCapture log;
  push("", 10);
  EXPECT_TRUE(search("%").empty());
  // No row is written, so nothing is logged.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(HistoryTest, EmptyTextReturnsNothingWithoutQuerying) {
  push("ls", 10);
  EXPECT_TRUE(search("").empty());
  // Any read of the file now fails, so the empty result shows no query was made.
  corruptFile();
  auto found = history->getCompletions("");
  ASSERT_TRUE(found) << "the broken file must not be read";
  EXPECT_TRUE(found->empty());
}

TEST_F(HistoryTest, StoresDirHostAndTimeAndLogsTheRowId) {
  LogCapture log;
  push("make", 1741943702);
  // The second row gets its own time and row id 2.
  now = std::chrono::system_clock::time_point(std::chrono::seconds(1741943800));
  ASSERT_FALSE(history->pushHistory({"make test", "/srv/app", "build-7"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"<db> wrote 1 rows with last id 1",
                                                   "<db> wrote 1 rows with last id 2"}));

  auto stmt = db->prepare(
      "SELECT command, workingdir, hostname, timestamp FROM command_history WHERE id = 2");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->text(0), "make test");
  EXPECT_EQ(*stmt->text(1), "/srv/app");
  EXPECT_EQ(*stmt->text(2), "build-7");
  EXPECT_EQ(*stmt->integer(3), 1741943800);
}

TEST_F(HistoryTest, HistoryPersistsAcrossReopening) {
  push("cargo build", 10);
  // The history is dropped before the handle so the last shared owner closes the file; the
  // reopened one uses the system clock, but the stored time 10 comes back.
  history.reset();
  db.reset();
  auto reopened = initDB(path);
  ASSERT_TRUE(reopened);
  auto again = CommandHistory::init(*reopened);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->getCompletions("cargo"), (std::vector<Completion>{{"cargo build", 10}}));
}

TEST_F(HistoryTest, CorruptFileGivesErrorsNotACrash) {
  push("ls", 10);
  corruptFile();
  auto pushed = history->pushHistory({"pwd", "/", "box"});
  ASSERT_TRUE(pushed);
  // The insert reaches the file and fails with SQLite's message.
  EXPECT_EQ(pushed->text(), "file is not a database");
  // Completions come from memory, so typing still completes what was stored before.
  EXPECT_EQ(searchCommands("l"), (std::vector<std::string>{"ls"}));
}

TEST_F(HistoryTest, CorruptFileAtStartGivesErrorsNotACrash) {
  push("ls", 10);
  history.reset();
  corruptFile();
  // Init fails at table creation, the first statement to read the file.
  auto again = CommandHistory::init(db);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "file is not a database");
}

TEST_F(HistoryTest, LockedFileGivesErrorsNotACrash) {
  push("ls", 10);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // Another connection holds an exclusive lock, so the write fails while completions still come
  // from memory.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto pushed = history->pushHistory({"pwd", "/", "box"});
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->text(), "database is locked");
  EXPECT_EQ(searchCommands("l"), (std::vector<std::string>{"ls"}));

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // After the lock is released the same handle writes again, and pwd at 11 comes first.
  push("pwd", 11);
  EXPECT_EQ(searchCommands("%"), (std::vector<std::string>{"pwd", "ls"}));
}

// A row written by another program that the index cannot mirror: completions come from the
// table, with its errors, and still see later rows.
TEST_F(HistoryTest, UnreadableRowFailsTheWholeSearch) {
  push("ls -a", 10);
  // A NULL timestamp makes loadIndex give up, so the next init answers from the table.
  ASSERT_FALSE(db->exec("INSERT INTO command_history(command, timestamp) VALUES('ls -b', NULL)"));
  auto reopened = CommandHistory::init(db, [this] { return now; });
  ASSERT_TRUE(reopened) << reopened.error().text();
  history.emplace(std::move(*reopened));
  // Rows pushed later are found by the table query too.
  push("pwd", 12);
  EXPECT_EQ(searchCommands("pw"), (std::vector<std::string>{"pwd"}));
  auto found = history->getCompletions("ls");
  ASSERT_FALSE(found);
  // Any line containing "ls" reaches the NULL timestamp row, whose integer read fails the whole
  // search.
  EXPECT_EQ(found.error().text().rfind("failed to scan row: ", 0), 0u) << found.error().text();
}

TEST_F(HistoryTest, ThreadsShareOneHandle) {
  constexpr int threads = 4;
  constexpr int perThread = 25;
  LogCapture log;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  // Four threads push 25 distinct lines each while searching, on one CommandHistory and one
  // connection.
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        if (history->pushHistory({"cmd " + std::to_string(t) + "-" + std::to_string(i), "/", "h"}))
          ++failures;
        if (!history->getCompletions("cmd")) ++failures;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(search("cmd").size(), static_cast<size_t>(threads * perThread));

  // Each writer logged its own row id: all ids 1..N appear exactly once.
  std::set<std::string> lines;
  for (const auto& l : log.lines()) lines.insert(l);
  // Each of the 100 log lines is distinct and ids 1 to 100 all appear, so each writer read its own
  // row id under the connection lock.
  ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
  for (int id = 1; id <= threads * perThread; ++id) {
    EXPECT_TRUE(lines.count("<db> wrote 1 rows with last id " + std::to_string(id))) << id;
  }
}

}  // namespace
}  // namespace murvel::store
