/*
 * Exercises CompressedFile and Dir through one shared AssetTree built from in-memory contents. The
 * tree holds a 300,000-byte mixed file, an empty file, and two one-byte files whose directories
 * exist only through their paths. HandleTest opens handles by name. SeekTest runs rows of
 * Seek-then-Read steps against the known content. Other tests cover directory paging, operations
 * of the wrong kind, closing, reading from several threads at once, and compressed bytes that are
 * not gzip or are cut short.
 */
#include "assets/handles.h"

#include <gtest/gtest.h>

#include <thread>

#include "assets/gzip.h"
#include "assets/tree.h"

namespace murvel::assets {
namespace {

using std::chrono::seconds;

// Text-like bytes mixed with noise, long enough that seeks cross many decompressor chunks.
std::string sampleContent(size_t size) {
  std::string content;
  content.reserve(size);
  // A fixed seed makes the content the same on every run.
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    // A linear congruential step wrapping at 2^32.
    state = state * 1103515245 + 12345;
    // Every fifth byte takes the low 8 bits of state >> 16, and the rest cycle through the
    // alphabet, so the content compresses only partly.
    content += i % 5 == 0 ? static_cast<char>(state >> 16) : static_cast<char>('a' + i % 26);
  }
  return content;
}

const Time kFileTime{seconds(1584216900)};
const Time kDirTime{seconds(1584216898)};

// Compressing the fixture costs time, so all tests share one read-only tree, as requests do.
const std::string& bigContent() {
  // A function-local static is built once, on first use, and its initialisation is safe across
  // threads.
  static const std::string content = sampleContent(300'000);
  return content;
}

const AssetTree& sharedTree() {
  // Only "/" and "/va" get explicit times; "/va/static" and its subdirectories come from the file
  // paths alone.
  static const AssetTree tree = AssetTree::fromContents(
      {
          {"/va/app.js", bigContent(), kFileTime},
          {"/va/empty.txt", "", kFileTime},
          {"/va/static/js/b.js", "b", kFileTime},
          {"/va/static/css/a.css", "a", kFileTime},
      },
      {{"/", kDirTime}, {"/va", kDirTime}});
  return tree;
}

class HandleTest : public ::testing::Test {
 protected:
  const std::string& big = bigContent();
  const AssetTree& tree = sharedTree();

  // Records a non-fatal failure with the open error's text and returns null.
  std::unique_ptr<File> open(std::string_view name) {
    auto file = tree.Open(name);
    if (!file) {
      ADD_FAILURE() << file.error().text();
      return nullptr;
    }
    return std::move(*file);
  }

  static std::vector<std::string> names(const std::vector<const FileInfo*>& entries) {
    std::vector<std::string> out;
    for (const FileInfo* entry : entries) out.push_back(entry->name);
    return out;
  }
};

TEST_F(HandleTest, TreeHoldsRecordsUnderCleanedPathsWithSortedEntries) {
  const FileInfo* root = tree.lookup("/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name, "/");
  EXPECT_EQ(names(static_cast<const DirInfo*>(root)->entries), std::vector<std::string>{"va"});

  // A relative name is cleaned to "/va" before lookup.
  const auto* va = dynamic_cast<const DirInfo*>(tree.lookup("va"));
  ASSERT_NE(va, nullptr);
  EXPECT_EQ(names(va->entries), (std::vector<std::string>{"app.js", "empty.txt", "static"}));
  EXPECT_EQ(va->modTime, kDirTime);
  // Directories report kModeDir | 0755 and size 0, while the file below reports 0444.
  EXPECT_EQ(va->mode(), kModeDir | 0755);
  EXPECT_EQ(va->size(), 0);

  // A directory only implied by its files exists, with the epoch as its time.
  const auto* stat = dynamic_cast<const DirInfo*>(tree.lookup("/va/static"));
  ASSERT_NE(stat, nullptr);
  EXPECT_EQ(names(stat->entries), (std::vector<std::string>{"css", "js"}));
  EXPECT_EQ(stat->modTime, Time{});

  // Repeated slashes, "." and ".." clean to "/va/app.js"; the record's name is the last component
  // only.
  const FileInfo* app = tree.lookup("//va/./static/../app.js");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name, "app.js");
  EXPECT_EQ(app->size(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(app->mode(), 0444u);
  EXPECT_FALSE(app->isDir());
  EXPECT_EQ(app->modTime, kFileTime);
}

TEST_F(HandleTest, OpenOfMissingKeyNamesTheCleanedKey) {
  struct Case {
    std::string name;
    std::string error;
  };
  // ".." cannot climb above the root: "/va/../../etc/passwd" cleans to "/etc/passwd", which is
  // simply absent from the tree.
  for (const Case& c : std::vector<Case>{
           {"va/missing", "open /va/missing: file does not exist"},
           {"/va/../../etc/passwd", "open /etc/passwd: file does not exist"},
           {"va//static/./x/", "open /va/static/x: file does not exist"},
       }) {
    auto file = tree.Open(c.name);
    ASSERT_FALSE(file.ok()) << c.name;
    EXPECT_EQ(file.error().text(), c.error);
  }
}

TEST_F(HandleTest, ReadingInOddChunksGivesTheWholeContentThenEndOfData) {
  auto file = open("va/app.js");
  std::string got;
  // 7777 does not divide 300,000, so the final Read is partial.
  char buffer[7777];
  ReadResult result;
  do {
    result = file->Read(buffer);
    ASSERT_FALSE(result.error) << result.error->text();
    got.append(buffer, result.n);
  } while (!result.eof);
  EXPECT_EQ(got, big);
  // A further Read past the end gives no bytes and eof again.
  result = file->Read(buffer);
  EXPECT_EQ(result.n, 0u);
  EXPECT_TRUE(result.eof);
}

// One Seek then one Read of `length` bytes; expectedFrom < 0 means no bytes and end of data.
struct SeekStep {
  int64_t offset;
  int whence;
  int64_t position;
  size_t length;
  // The offset in the content where the read bytes should begin.
  int64_t expectedFrom;
};

struct SeekCase {
  std::string name;
  std::vector<SeekStep> steps;
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SeekTest : public HandleTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTest, ReadStartsWhereTheSeekLeft) {
  ASSERT_EQ(big.size(), 300'000u);
  auto file = open("/va/app.js");
  for (const SeekStep& step : GetParam().steps) {
    auto position = file->Seek(step.offset, step.whence);
    ASSERT_TRUE(position.ok()) << position.error().text();
    EXPECT_EQ(*position, step.position);
    std::string buffer(step.length, '\0');
    ReadResult result = file->Read(buffer);
    ASSERT_FALSE(result.error) << result.error->text();
    if (step.expectedFrom < 0) {
      EXPECT_EQ(result.n, 0u);
      EXPECT_TRUE(result.eof);
    } else {
      // A Read must fill the whole length asked for, unless the content ends first.
      EXPECT_EQ(buffer.substr(0, result.n), big.substr(static_cast<size_t>(step.expectedFrom), step.length));
    }
  }
}

// BackwardRestarts reads at 200,000, then seeks to 10, below the 200,010 already inflated, which
// forces a reset. FromTheEnd reads the last 10 bytes, then finds nothing at 300,000.
// BackInsideAfterReadingPastTheEnd stops inflating at 300,000 when asked for 400,000, then
// restarts to reach 500.
INSTANTIATE_TEST_SUITE_P(
    Positions, SeekTest,
    ::testing::Values(
        SeekCase{"EndThenStartRereadsTheFirstBytes", {{0, kSeekEnd, 300'000, 0, 0}, {0, kSeekStart, 0, 64, 0}}},
        SeekCase{"ForwardFarIntoTheContent", {{250'000, kSeekStart, 250'000, 100, 250'000}}},
        SeekCase{"RelativeToTheCurrentPosition", {{100, kSeekStart, 100, 50, 100}, {1000, kSeekCurrent, 1150, 10, 1150}}},
        SeekCase{"BackwardRestarts", {{200'000, kSeekStart, 200'000, 10, 200'000}, {10, kSeekStart, 10, 10, 10}}},
        SeekCase{"FromTheEnd", {{-10, kSeekEnd, 299'990, 10, 299'990}, {0, kSeekCurrent, 300'000, 10, -1}}},
        SeekCase{"PastTheEndReadsNothing", {{5, kSeekEnd, 300'005, 10, -1}}},
        SeekCase{"BackInsideAfterReadingPastTheEnd", {{400'000, kSeekStart, 400'000, 10, -1}, {500, kSeekStart, 500, 20, 500}}},
        SeekCase{"NegativePositionReadsFromTheStart", {{-5, kSeekStart, -5, 20, 0}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(HandleTest, SeekFaults) {
  auto file = open("/va/app.js");
  auto bad = file->Seek(0, 3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "invalid whence value: 3");
  // INT64_MAX itself is accepted; one more from the current position overflows.
  ASSERT_TRUE(file->Seek(INT64_MAX, kSeekStart).ok());
  EXPECT_FALSE(file->Seek(1, kSeekCurrent).ok());
}

TEST_F(HandleTest, EmptyFileReadsEndOfDataAtOnce) {
  auto file = open("/va/empty.txt");
  char buffer[16];
  ReadResult result = file->Read(buffer);
  EXPECT_EQ(result.n, 0u);
  EXPECT_TRUE(result.eof);
  EXPECT_FALSE(result.error);
}

TEST_F(HandleTest, DirectoryListsInPagesAndEndsWithEndOfData) {
  auto dir = open("/va");
  // A count of 2 returns a page of two, without eof.
  ReaddirResult page = dir->Readdir(2);
  EXPECT_EQ(names(page.entries), (std::vector<std::string>{"app.js", "empty.txt"}));
  EXPECT_FALSE(page.eof);
  page = dir->Readdir(0);
  EXPECT_EQ(names(page.entries), std::vector<std::string>{"static"});

  // Count 0 at the end gives an empty page without eof; only a positive count reports eof.
  page = dir->Readdir(0);
  EXPECT_TRUE(page.entries.empty());
  EXPECT_FALSE(page.eof);
  EXPECT_FALSE(page.error);
  page = dir->Readdir(1);
  EXPECT_TRUE(page.entries.empty());
  EXPECT_TRUE(page.eof);
  EXPECT_FALSE(page.error);

  ASSERT_TRUE(dir->Seek(0, kSeekStart).ok());
  // After a rewind, a negative count lists all three entries again.
  EXPECT_EQ(dir->Readdir(-1).entries.size(), 3u);
}

TEST_F(HandleTest, DirectorySeekOtherThanRewindFailsAndKeepsPosition) {
  auto dir = open("/va");
  ASSERT_EQ(dir->Readdir(1).entries.size(), 1u);
  // Each offset and whence pair is refused, and the position stays after the first entry.
  for (auto [offset, whence] : std::vector<std::pair<int64_t, int>>{{1, kSeekStart}, {0, kSeekCurrent}, {0, kSeekEnd}}) {
    auto moved = dir->Seek(offset, whence);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().text(), "unsupported Seek in directory va");
  }
  EXPECT_EQ(names(dir->Readdir(0).entries), (std::vector<std::string>{"empty.txt", "static"}));
}

TEST_F(HandleTest, WrongKindOfOperationNamesTheEntry) {
  char buffer[4];
  auto dir = open("/va/static");
  ReadResult read = dir->Read(buffer);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->text(), "cannot Read from directory static");
  EXPECT_FALSE(dir->Close());

  auto file = open("/va/app.js");
  ReaddirResult list = file->Readdir(0);
  ASSERT_TRUE(list.error);
  EXPECT_EQ(list.error->text(), "cannot Readdir from file app.js");
  // Stat returns the tree's own record, at the address lookup gives.
  EXPECT_EQ(&file->Stat(), tree.lookup("/va/app.js"));
}

TEST_F(HandleTest, ReadAfterCloseFails) {
  auto file = open("/va/app.js");
  EXPECT_FALSE(file->Close());
  char buffer[4];
  EXPECT_TRUE(file->Read(buffer).error);
}

TEST_F(HandleTest, ThreadsReadTheSharedTreeAtOnce) {
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (std::string& result : results) {
    // Each thread opens its own handle, so only the records and compressed bytes are shared; one
    // extra byte lets a single Read take the whole content.
    threads.emplace_back([&] {
      auto file = tree.Open("/va/app.js");
      if (!file) return;
      result.resize(big.size() + 1);
      ReadResult read = (*file)->Read(result);
      result.resize(read.n);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_TRUE(result == big);
}

TEST(CorruptContent, OpenFailsOnAStreamThatIsNotGzip) {
  // Open fails at the gzip header check, before the stated uncompressed size is used.
  static const unsigned char kNotGzip[] = "plain text, not compressed";
  const GeneratedFile files[] = {{"/va/bad.js", kNotGzip, sizeof kNotGzip, 26, 0}};
  const AssetTree tree = AssetTree::fromGenerated(files, {});
  auto file = tree.Open("/va/bad.js");
  ASSERT_FALSE(file.ok());
  EXPECT_TRUE(file.error().text().starts_with("unexpected error reading own gzip compressed bytes: "))
      << file.error().text();
}

TEST(CorruptContent, TruncatedStreamReadsAsUnexpectedEnd) {
  const std::string gz = gzipCompress(sampleContent(100'000));
  // Half the stream keeps the header intact, so Open succeeds; Read then stops early with
  // "unexpected EOF" and returns the bytes inflated before the cut.
  const std::string cut = gz.substr(0, gz.size() / 2);
  const GeneratedFile files[] = {
      {"/va/cut.js", reinterpret_cast<const unsigned char*>(cut.data()), cut.size(), 100'000, 0}};
  const AssetTree tree = AssetTree::fromGenerated(files, {});
  auto file = tree.Open("/va/cut.js");
  ASSERT_TRUE(file.ok()) << file.error().text();
  std::string buffer(100'000, '\0');
  ReadResult read = (*file)->Read(buffer);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->text(), "unexpected EOF");
  EXPECT_LT(read.n, buffer.size());
}

}  // namespace
}  // namespace murvel::assets
