/*
 * Checks that initDB with both table stores creates exactly the expected schema, that open and
 * first-use failures carry SQLite's own messages, and how Statement binds, reads and reports
 * errors on a scratch table.
 */
#include "store/database.h"

#include <gtest/gtest.h>

#include "store/history.h"
#include "store/labels.h"
#include "unit/temp_dir.h"

namespace murvel::store {
namespace {

using testing::TempDir;

TEST(InitDB, CreatesTheFileWithExactlyTheTwoTables) {
  TempDir dir;
  auto db = initDB(dir / "data.db");
  ASSERT_TRUE(db) << db.error().text();
  ASSERT_TRUE(CommandHistory::init(*db));
  ASSERT_TRUE(CommandLabels::init(*db));

  // The stored sql lacks "IF NOT EXISTS", which SQLite drops when recording the table in
  // sqlite_master.
  auto stmt =
      (*db)->prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
  ASSERT_TRUE(stmt) << stmt.error().text();
  std::vector<std::pair<std::string, std::string>> schema;
  while (*stmt->step()) schema.emplace_back(*stmt->text(0), *stmt->text(1));
  using Row = std::pair<std::string, std::string>;
  EXPECT_EQ(schema, (std::vector<Row>{
                        {"command_history",
                         "CREATE TABLE command_history (id INTEGER PRIMARY KEY, command TEXT, "
                         "workingdir TEXT, hostname TEXT, timestamp INTEGER)"},
                        {"command_labels",
                         "CREATE TABLE command_labels (id TEXT PRIMARY KEY, command TEXT, label "
                         "TEXT, created_at INTEGER)"},
                    }));
}

TEST(InitDB, MissingDirectoryFailsWithSqliteText) {
  TempDir dir;
  auto db = initDB(dir / "no/such/dir/data.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text(), "unable to open database file");
}

TEST(InitDB, FileThatIsNotADatabaseFailsAtTableCreation) {
  TempDir dir;
  // 8192 bytes of 'x' open without error because SQLite reads lazily; each table's creation is the
  // first read and fails.
  std::string path = dir.write("data.db", std::string(8192, 'x'));
  auto db = initDB(path);
  ASSERT_TRUE(db) << "SQLite opens lazily";
  auto history = CommandHistory::init(*db);
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().text(), "file is not a database");
  auto labels = CommandLabels::init(*db);
  ASSERT_FALSE(labels);
  EXPECT_EQ(labels.error().text(), "file is not a database");
}

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = initDB(dir / "t.db");
    ASSERT_TRUE(opened);
    db = *opened;
    // Columns without a declared type keep each value with the type it was bound as.
    ASSERT_FALSE(db->exec("CREATE TABLE t (a, b)"));
  }
  TempDir dir;
  std::shared_ptr<Database> db;
};

TEST_F(StatementTest, ExecReportsSqliteErrors) {
  auto err = db->exec("CREATE TABLE t (a)");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "table t already exists");
  auto bad = db->prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "near \"SELEC\": syntax error");
}

TEST_F(StatementTest, EmptyTextIsBoundAsTextNotNull) {
  auto insert = db->prepare("INSERT INTO t VALUES (?, ?)");
  ASSERT_TRUE(insert);
  // A default string_view has a null data pointer; bind must still store an empty text, as typeof
  // checks below.
  ASSERT_FALSE(insert->bind(1, std::string_view{}));
  ASSERT_FALSE(insert->bind(2, std::int64_t{7}));
  auto written = insert->execute();
  ASSERT_TRUE(written);
  EXPECT_EQ(written->rowsAffected, 1);
  // First row of an empty rowid table, so its id is 1.
  EXPECT_EQ(written->lastInsertId, 1);

  auto select = db->prepare("SELECT typeof(a), a FROM t");
  ASSERT_TRUE(select);
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(*select->text(0), "text");
  EXPECT_EQ(*select->text(1), "");
}

TEST_F(StatementTest, BindOutOfRangeIsAnError) {
  auto stmt = db->prepare("SELECT ?");
  ASSERT_TRUE(stmt);
  // The statement has one parameter, so index 2 is out of range.
  auto err = stmt->bind(2, std::int64_t{1});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "column index out of range");
}

TEST_F(StatementTest, ColumnReadersRejectNullAndNonIntegers) {
  // Columns 0 to 4: NULL, a non-numeric text, a numeric text, an integer and a real; only the
  // integer and the numeric text read as integers, and the integer also reads as text.
  auto stmt = db->prepare("SELECT NULL, 'abc', '42', 42, 1.5");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_FALSE(stmt->text(0));
  EXPECT_FALSE(stmt->integer(0));
  EXPECT_EQ(*stmt->text(1), "abc");
  EXPECT_FALSE(stmt->integer(1));
  EXPECT_EQ(*stmt->integer(2), 42);
  EXPECT_EQ(*stmt->integer(3), 42);
  EXPECT_EQ(*stmt->text(3), "42");
  EXPECT_FALSE(stmt->integer(4));
  // A single-row SELECT: the second step reports no more rows.
  EXPECT_FALSE(*stmt->step());
}

}  // namespace
}  // namespace murvel::store
