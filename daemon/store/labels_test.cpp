/*
 * Tests CommandLabels against a real database file in a temporary directory, with the clock
 * replaced by a lambda that reads the fixture's now member, so a test can move time between saves.
 * The save and search helpers fail the test on any error. rows reads ids and creation seconds
 * straight from the table, bypassing CommandLabels, to check what saveLabel stored.
 */
#include "store/labels.h"

#include <gtest/gtest.h>

#include "unit/log_capture.h"
#include "unit/temp_dir.h"

namespace murvel::store {
namespace {

using testing::LogCapture;
using testing::TempDir;

class LabelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = initDB(dir / "data.db");
    ASSERT_TRUE(opened) << opened.error().text();
    db = *opened;
    // The lambda captures this, so advancing now later changes what the following saves stamp.
    auto created = CommandLabels::init(db, [this] { return now; });
    ASSERT_TRUE(created) << created.error().text();
    // labels is optional because CommandLabels has no default constructor and can only come from
    // init.
    labels.emplace(std::move(*created));
  }

  void save(std::string_view command, std::string_view label) {
    auto err = labels->saveLabel(command, label);
    ASSERT_FALSE(err) << err->text();
  }

  std::vector<LabelledCommand> search(std::string_view text) {
    auto found = labels->getLabels(text);
    EXPECT_TRUE(found) << found.error().text();
    // An empty vector on failure keeps the caller's comparison running, so it reports alongside
    // the error.
    return found ? *found : std::vector<LabelledCommand>{};
  }

  // (id, created_at) of every row in storage order.
  std::vector<std::pair<std::string, std::int64_t>> rows() {
    std::vector<std::pair<std::string, std::int64_t>> out;
    auto stmt = db->prepare("SELECT id, created_at FROM command_labels");
    while (stmt && *stmt->step()) out.emplace_back(*stmt->text(0), *stmt->integer(1));
    return out;
  }

  TempDir dir;
  std::shared_ptr<Database> db;
  std::chrono::system_clock::time_point now{std::chrono::seconds(1741943702)};
  std::optional<CommandLabels> labels;
};

TEST_F(LabelsTest, SameLabelSavedTwiceIsFoundTwice) {
  save("make deploy", "deploy");
  save("make deploy", "deploy");
  const LabelledCommand entry{"make deploy", "deploy"};
  EXPECT_EQ(search("dep"), (std::vector<LabelledCommand>{entry, entry}));
}

TEST_F(LabelsTest, SearchesLabelsOnlyInStorageOrderWithWildcards) {
  save("ssh prod", "Prod Login");
  save("login.sh", "other");
  save("kubectl get pods", "pods_prod");
  // The label holds a literal "%"; it is found by "PROD" because letters match regardless of case.
  save("make", "prod%");
  struct Case {
    const char* text;
    std::vector<std::string> labels;
  };
  // "login" skips the command "login.sh" because only labels are searched. "%" matches every
  // label. In "s_p" the "_" matches any one character, which here is the underscore in
  // "pods_prod".
  const Case cases[] = {
      {"PROD", {"Prod Login", "pods_prod", "prod%"}},
      {"login", {"Prod Login"}},
      {"%", {"Prod Login", "other", "pods_prod", "prod%"}},
      {"s_p", {"pods_prod"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    for (auto& l : search(c.text)) found.push_back(l.label);
    EXPECT_EQ(found, c.labels) << c.text;
  }
}

TEST_F(LabelsTest, EmptyCommandAndLabelAreStoredAsEmptyTexts) {
  // A default string_view and an empty literal both come back as empty text.
  save(std::string_view{}, std::string_view{});
  save("", "tagged");
  EXPECT_EQ(search("%"), (std::vector<LabelledCommand>{{"", ""}, {"", "tagged"}}));
}

TEST_F(LabelsTest, EmptyTextReturnsNothingWithoutQuerying) {
  save("ls", "list");
  EXPECT_TRUE(search("").empty());
  // Overwriting the file under the open handle corrupts it: empty text still succeeds, while the
  // other calls fail.
  dir.write("data.db", std::string(8192, 'x'));
  auto found = labels->getLabels("");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
  auto broken = labels->getLabels("l");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "row final error: file is not a database");
  auto err = labels->saveLabel("ls", "list");
  ASSERT_TRUE(err);
  // saveLabel adds no prefix to the database error, unlike getLabels.
  EXPECT_EQ(err->text(), "file is not a database");
}

TEST_F(LabelsTest, RowsGetTimeBasedIdsAndCreationTimes) {
  LogCapture log;
  save("a", "x");
  // Plus 50 seconds stays within the same minute and plus 10 more crosses into the next, so the
  // ids share one prefix and then change.
  now += std::chrono::seconds(50);  // 09:15:52, same minute
  save("b", "y");
  now += std::chrono::seconds(10);  // 09:16:02
  save("c", "z");

  auto stored = rows();
  ASSERT_EQ(stored.size(), 3u);
  // Twenty characters: the 14-character minute prefix and six random ones.
  for (const auto& [id, createdAt] : stored) EXPECT_EQ(id.size(), 20u) << id;
  EXPECT_EQ(stored[0].first.substr(0, 14), "20250314-0915:");
  EXPECT_EQ(stored[1].first.substr(0, 14), "20250314-0915:");
  EXPECT_EQ(stored[2].first.substr(0, 14), "20250314-0916:");
  EXPECT_EQ(stored[0].second, 1741943702);
  EXPECT_EQ(stored[1].second, 1741943752);
  EXPECT_EQ(stored[2].second, 1741943762);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"<db> wrote 1 rows with last id 1",
                                                   "<db> wrote 1 rows with last id 2",
                                                   "<db> wrote 1 rows with last id 3"}));
}

}  // namespace
}  // namespace murvel::store
