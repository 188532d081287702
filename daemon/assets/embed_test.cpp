// The generator of the compiled-in table, driven on real directories.
#define EMBED_ASSETS_NO_MAIN
#include "../../tools/embed_assets.cpp"

#include <gtest/gtest.h>

#include "assets/tree.h"
#include "unit/temp_dir.h"

namespace murvel::assets {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The bytes of the adjacent C++ string literals at `at` (escapes are three octal digits).
std::string decodeLiterals(const std::string& source, size_t at) {
  // Reads literal after literal until the next non-blank is not a quote, so adjacent literals join
  // as the compiler would join them.
  std::string bytes;
  while (true) {
    while (at < source.size() && std::isspace(static_cast<unsigned char>(source[at]))) ++at;
    if (at >= source.size() || source[at] != '"') return bytes;
    // source.at throws std::out_of_range on an unterminated literal instead of running past the
    // end.
    for (++at; source.at(at) != '"'; ++at) {
      if (source[at] == '\\') {
        // Each escape is a backslash and exactly three octal digits, worth d1*64 + d2*8 + d3:
        // "\101" gives 65, "\377" gives 255.
        bytes += static_cast<char>((source[at + 1] - '0') * 64 + (source[at + 2] - '0') * 8 + (source[at + 3] - '0'));
        at += 3;
      } else {
        bytes += source[at];
      }
    }
    ++at;
  }
}

std::string literalAfter(const std::string& source, const std::string& marker) {
  const size_t at = source.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  // A missing marker fails the test through EXPECT_NE and yields an empty string, so the
  // comparison that follows fails too instead of decoding from a bad offset.
  return at == std::string::npos ? std::string() : decodeLiterals(source, at + marker.size());
}

void setModTime(const std::string& path, int64_t unixSeconds) {
  // Unix seconds go through sys_seconds to the file clock, whose epoch can differ from the system
  // clock's; last_write_time needs the file clock's own duration type.
  const auto time = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(seconds(unixSeconds)));
  fs::last_write_time(path, std::chrono::time_point_cast<fs::file_time_type::duration>(time));
}

// Every byte value three times over, 768 bytes in all, which the size check in the first test
// expects and which puts every byte through the generator's escaping.
std::string everyByte() {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  }
  return bytes;
}

class EmbedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dist.write("va/index.html", "<!doctype html><title>murvel</title>");
    dist.write("va/static/js/a.js", everyByte());
    dist.write("va/empty.txt", "");
    // A name holding a quote, a backslash, "?" and a line feed, so the emitted path literal needs
    // escaping.
    dist.write("va/\"odd\\ name?\n.txt", "odd");
    // An empty directory, which must still be listed although no file lies under it.
    dist.mkdir("va/b");
    setModTime(dist / "va/index.html", 1584216900);
    setModTime(dist / "va/static/js/a.js", 1584216901);
    // Set after every write into "va", since creating entries there changes the directory's time.
    setModTime(dist / "va", 1584216898);
  }

  testing::TempDir dist;
};

TEST_F(EmbedTest, CollectsEveryEntryInPathOrder) {
  const auto entries = embed_assets::collect(dist.path());
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.path + (entry.isDir ? " dir" : ""));
  // Paths are cleaned, absolute and sorted bytewise, so the quoted name comes before "/va/b"
  // because the quote byte is lower than "b"; directories appear among the files.
  EXPECT_EQ(paths, (std::vector<std::string>{"/ dir", "/va dir", "/va/\"odd\\ name?\n.txt", "/va/b dir", "/va/empty.txt",
                                             "/va/index.html", "/va/static dir", "/va/static/js dir",
                                             "/va/static/js/a.js"}));
  const auto find = [&](std::string_view path) {
    return *std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.path == path; });
  };
  // Times are nanoseconds: 1584216898 s × 10^9.
  EXPECT_EQ(find("/va").modTimeNanos, 1584216898'000000000);
  EXPECT_EQ(find("/va/index.html").modTimeNanos, 1584216900'000000000);
  EXPECT_EQ(find("/va/static/js/a.js").size, 768);
  EXPECT_EQ(find("/va/empty.txt").size, 0);

  // RFC 1952 header: deflate, no flags (so no file name), time 0, unknown system.
  const std::string& gz = find("/va/index.html").gz;
  ASSERT_GE(gz.size(), 18u);
  EXPECT_EQ(gz.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
  // Byte 8 is not checked; byte 9 must be 255, as gzipCompress sets it.
  EXPECT_EQ(static_cast<unsigned char>(gz[9]), 255);
}

TEST_F(EmbedTest, TreeFromTheCollectedTableReadsTheOriginalFiles) {
  const auto entries = embed_assets::collect(dist.path());
  std::vector<GeneratedFile> files;
  std::vector<GeneratedDir> dirs;
  for (const auto& e : entries) {
    if (e.isDir) {
      // The records point into the entries' own strings through c_str and gz.data, so entries must
      // outlive the tree; both are locals of this test.
      dirs.push_back({e.path.c_str(), e.modTimeNanos});
    } else {
      files.push_back({e.path.c_str(), reinterpret_cast<const unsigned char*>(e.gz.data()), e.gz.size(), e.size,
                       e.modTimeNanos});
    }
  }
  const AssetTree tree = AssetTree::fromGenerated(files, dirs);
  for (const auto& e : entries) {
    if (e.isDir) continue;
    auto file = tree.Open(e.path);
    ASSERT_TRUE(file.ok()) << file.error().text();
    // One byte more than the content lets a single Read reach the end and report eof.
    std::string content(e.size + 1, '\0');
    const ReadResult read = (*file)->Read(content);
    EXPECT_TRUE(read.eof);
    content.resize(read.n);
    EXPECT_EQ(content, testing::readFile(dist.path() + e.path)) << e.path;
  }
  const auto* va = dynamic_cast<const DirInfo*>(tree.lookup("/va"));
  ASSERT_NE(va, nullptr);
  // The odd name, "b", "empty.txt", "index.html" and "static": files and subdirectories directly
  // under "/va".
  EXPECT_EQ(va->entries.size(), 5u);
  EXPECT_EQ(va->modTime, Time(seconds(1584216898)));
}

TEST_F(EmbedTest, EmittedSourceHoldsTheExactBytesAndTable) {
  const auto entries = embed_assets::collect(dist.path());
  const std::string source = embed_assets::emitSource(entries);
  size_t index = 0;
  for (const auto& e : entries) {
    if (e.isDir) continue;
    // Content arrays are numbered in the order files appear in entries, so index advances only on
    // files: kContent0 belongs to the first file, not the first entry.
    const std::string name = "kContent" + std::to_string(index++);
    EXPECT_EQ(literalAfter(source, "const unsigned char " + name + "[] ="), e.gz) << e.path;
    // A row ends with the array name, compressed size, uncompressed size and modification time in
    // nanoseconds.
    const std::string row = ", " + name + ", " + std::to_string(e.gz.size()) + ", " + std::to_string(e.size) + ", " +
                            std::to_string(e.modTimeNanos) + "},";
    EXPECT_NE(source.find(row), std::string::npos) << row;
  }
  // The first file's path has a quote, a backslash, "?" and a line feed in it.
  EXPECT_EQ(literalAfter(source, "kGeneratedFiles[] = {\n    {"), "/va/\"odd\\ name?\n.txt");
  // 4 files, and 5 directories: "/", "/va", "/va/b", "/va/static" and "/va/static/js".
  EXPECT_NE(source.find("const size_t kGeneratedFileCount = 4;"), std::string::npos);
  EXPECT_NE(source.find("const size_t kGeneratedDirCount = 5;"), std::string::npos);
}

TEST(EmbedQuote, EveryByteFollowedByADigitSurvives) {
  std::string bytes;
  for (int c = 0; c < 256; ++c) {
    bytes += static_cast<char>(c);
    // A '7' after each byte makes sure escapes are fixed-width; an escape of variable length would
    // swallow the digit and change both bytes.
    bytes += '7';
  }
  EXPECT_EQ(decodeLiterals(embed_assets::quote(bytes), 0), bytes);
}

TEST_F(EmbedTest, RunWritesTheSourceOrFails) {
  testing::TempDir out;
  // "generated" does not yet exist under out, so a zero exit shows that run creates it.
  const std::string output = out / "generated/app_assets.cpp";
  const auto run = [](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    return embed_assets::run(static_cast<int>(argv.size()), argv.data());
  };
  EXPECT_EQ(run({"embed_assets", dist.path(), output}), 0);
  EXPECT_NE(testing::readFile(output).find("prodAppAssets()"), std::string::npos);
  // Success leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(output + ".tmp"));

  testing::TempDir empty;
  empty.mkdir("va");
  // Input holding only an empty "va" exits with 1, as does an input directory that does not exist;
  // a missing output argument exits with 2.
  EXPECT_EQ(run({"embed_assets", empty.path(), out / "x.cpp"}), 1);
  EXPECT_EQ(run({"embed_assets", dist / "missing", out / "x.cpp"}), 1);
  EXPECT_EQ(run({"embed_assets", dist.path()}), 2);
}

}  // namespace
}  // namespace murvel::assets
