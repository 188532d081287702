/*
 * Checks likeMatches against SQLite's LIKE, compares HistoryIndex answers with the table query
 * over random histories, and shows how a newer row moves a line to the front.
 */
#include "store/history_index.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "store/history.h"
#include "store/like.h"
#include "unit/log_capture.h"
#include "unit/temp_dir.h"

namespace murvel::store {
namespace {

using testing::TempDir;

TEST(LikeTest, MatchesAsSQLiteDoes) {
  using namespace std::literals;
  struct Case {
    std::string_view pattern, text;
    bool matches;
  };
  // LIKE folds case only for ASCII letters, so "é" and "É" differ, and "_" stands for one whole
  // character, so "__" does not match "é".
  const Case cases[] = {
      {"%git st%", "git status", true},    {"%GIT%", "legit", true},           {"%a_b%", "axb", true},
      {"%a_b%", "ab", false},              {"%_%", "", false},                 {"%%", "", true},
      {"a%b%c", "aXbYbc", true},           {"a%b%c", "aXbYbcd", false},        {"%é%", "É", false},
      {"_", "é", true},                    {"__", "é", false},                 {"_", "\xe2\x82", true},
      {"%x%", "a\0x"sv, false},             {"%0\\%", "100\\", true},            {"%[a]%", "[A]", true},
      {"a%%%_", "ab", true},               {"%\xef\xbf\xbd%", "\xc0\x80", true}, {"%\xff%", "\xfe", true},
  };
  for (const auto& c : cases) EXPECT_EQ(likeMatches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

// What the table answers, ties within a second broken by the later row.
std::vector<Completion> fromTable(Database& db, const std::string& pattern) {
  // Same query as the table fallback; keeping each command's first row, the newest, mirrors the
  // index's deduplication.
  auto stmt = db.prepare(
      "SELECT command, timestamp FROM command_history WHERE command LIKE ? ORDER BY timestamp DESC, id DESC");
  EXPECT_TRUE(stmt);
  EXPECT_FALSE(stmt->bind(1, pattern));
  std::vector<Completion> rows;
  std::set<std::string> seen;
  while (*stmt->step()) {
    std::string command = *stmt->text(0);
    if (seen.insert(command).second) rows.push_back({command, *stmt->integer(1)});
  }
  return rows;
}

// Random histories and patterns over a small alphabet with mixed case, wildcards and
// multi-byte characters, so that lines repeat, times tie and patterns match often; half the
// rows are in the file before the index loads, half arrive afterwards.
TEST(HistoryIndexTest, AnswersExactlyAsTheTableQuery) {
  const std::vector<std::string> alphabet = {"a", "A", "b", "B", "[", "{", "%", "_", "é", "É", "\\", "\xff"};
  testing::LogCapture quiet;
  // A fixed seed makes every run replay the same histories.
  std::mt19937 random(7);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  auto text = [&](size_t maxLength) {
    std::string s;
    for (size_t n = pick(maxLength + 1); n > 0; --n) s += alphabet[pick(alphabet.size())];
    return s;
  };
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    auto db = *initDB(dir / "data.db");
    ASSERT_FALSE(db->exec("PRAGMA synchronous = OFF"));  // thousands of inserts, no need to reach the disk
    std::int64_t seconds = 1000;
    // The clock reads the seconds variable, so each push uses the time pushSome last set.
    Clock clock = [&] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); };
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) lines.push_back(text(6));
    auto pushSome = [&](CommandHistory& history) {
      for (int i = 0; i < 150; ++i) {
        // Each push adds 0 to 2 seconds and one in ten also goes back 5, so equal and decreasing
        // times both occur.
        seconds += static_cast<std::int64_t>(pick(3)) - (pick(10) == 0 ? 5 : 0);  // ties, and a clock set back
        ASSERT_FALSE(history.pushHistory({lines[pick(lines.size())], "/", "h"}));
      }
    };
    auto before = *CommandHistory::init(db, clock);
    pushSome(before);
    // A second init reloads the index from the rows the first history wrote, before the rest
    // arrive.
    auto history = *CommandHistory::init(db, clock);
    pushSome(history);
    for (int i = 0; i < 60; ++i) {
      const std::string pattern = text(4);
      // An empty text returns nothing without querying, while the table would match every line, so
      // it is not compared.
      if (pattern.empty()) continue;
      EXPECT_EQ(*history.getCompletions(pattern), fromTable(*db, likeContaining(pattern))) << pattern;
    }
  }
}

TEST(HistoryIndexTest, NewerRowMovesALineToTheFrontAndOlderOneDoesNot) {
  HistoryIndex index;
  index.add("make", 10, 1);
  index.add("ls", 20, 2);
  index.add("make", 30, 3);
  index.add("ls", 5, 4);
  index.add("pwd", 30, 5);
  // make moves to 30 with row 3, ls at 5 is older than its 20 and is ignored, and pwd ties make at
  // 30 but wins with the later row 5.
  EXPECT_EQ(index.search("%"), (std::vector<Completion>{{"pwd", 30}, {"make", 30}, {"ls", 20}}));
  EXPECT_EQ(index.size(), 3u);
}

}  // namespace
}  // namespace murvel::store
