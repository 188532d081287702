/*
 * Tests cleanPath and joinPath against case tables, tilde and relative expansion against a fixed
 * home and directory, executable lookup in a temporary tree, and directory checks including links.
 */
#include "run/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <filesystem>

#include "unit/temp_dir.h"

namespace murvel::run {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(CleanPath, FollowsSlashSeparatedRules) {
  // The cases cover several rules: empty becomes ".", ".." at the root stays at the root, leading
  // ".." on relative paths is kept, and "~" is an ordinary name, so "~/a/.." cleans to "~".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},          {".", "."},          {"/", "/"},           {"//", "/"},
      {"a", "a"},         {"a/", "a"},         {"a//b", "a/b"},      {"./a/./b/.", "a/b"},
      {"a/../b", "b"},    {"a/b/../..", "."},  {"..", ".."},         {"../../a", "../../a"},
      {"a/../../b", "../b"}, {"/..", "/"},     {"/../a/..", "/"},    {"/a/b/../c/", "/a/c"},
      {"~/a/..", "~"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << "\"" << in << "\"";
}

TEST(JoinPath, PutsOneSlashBetweenAndCleans) {
  // Both parts empty give "" rather than ".". An absolute second part is still appended, so "/h/"
  // + "/x" gives "/h/x". Climbing above the root stays at "/".
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"", "", ""},         {"", "a/./b/", "a/b"}, {"a/", "", "a"},     {"/h", "x", "/h/x"},
      {"/h/", "/x", "/h/x"}, {"/h", "../x", "/x"}, {"/", "..", "/"},   {"a", "../..", ".."},
      {"", "/x/", "/x"},
  };
  for (const auto& [a, b, out] : cases) {
    EXPECT_EQ(joinPath(a, b), out) << "\"" << a << "\" + \"" << b << "\"";
  }
}

std::string homeFromAccounts(const char* user) {
  // This reads the account database directly, apart from platform::homeOfUser, so the expected
  // value does not come from the code under test. It returns "" when there is no entry.
  const passwd* entry = ::getpwnam(user);
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(ExpandTilde, UsesTheGivenHomeOrTheAccountDatabase) {
  const std::string rootHome = homeFromAccounts("root");
  // The test needs a root account and stops if there is none.
  ASSERT_FALSE(rootHome.empty());
  // Tilde is special only at the start. An unknown user falls back to the given home with the name
  // as a subdirectory, and an empty home yields "" or a root-based path.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"~", "/home/al", "/home/al"},
      {"~/", "/home/al", "/home/al"},
      {"~/src", "/home/al/", "/home/al/src"},
      {"~/a/../b", "/home/al", "/home/al/b"},
      {"~root/x", "/home/al", rootHome + "/x"},
      {"~root", "/home/al", rootHome},
      {"~nobodyknown/x", "/home/al", "/home/al/nobodyknown/x"},
      {"a~b", "/home/al", "a~b"},
      {"/~/x", "/home/al", "/~/x"},
      {"", "/home/al", ""},
      {"~", "", ""},
      {"~/x", "", "/x"},
  };
  for (const auto& [path, home, out] : cases) {
    EXPECT_EQ(expandTilde(path, home), out) << "\"" << path << "\" with home \"" << home << "\"";
  }
}

TEST(ExpandPath, JoinsRelativePathsAndKeepsAbsoluteOnesAsTyped) {
  // Relative paths are joined to /work and cleaned. Absolute ones come back exactly as typed, so
  // "/usr//lib/../" stays unchanged.
  const std::vector<std::tuple<std::string, std::string>> cases = {
      {"src", "/work/src"},
      {"src/", "/work/src"},
      {"./a/../b//c", "/work/b/c"},
      {"..", "/"},
      {"~/x/", "/home/al/x"},
      {"/usr//lib/../", "/usr//lib/../"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& [path, out] : cases) {
    EXPECT_EQ(expandPath(path, "/home/al", "/work"), out) << "\"" << path << "\"";
  }
  // "~" with an empty home expands to "", which expandPath returns without joining the cwd.
  EXPECT_EQ(expandPath("~", "", "/work"), "");
  // An empty cwd leaves the result relative, though still cleaned.
  EXPECT_EQ(expandPath("a/./b", "/home/al", ""), "a/b");
}

// A session directory and two search-path directories, each with its own files.
class ResolveExecutableTest : public ::testing::Test {
 protected:
  ResolveExecutableTest() {
    metadata.dir = tmp.mkdir("session");
    metadata.env["HOME"] = tmp.mkdir("home");
    // The order bin1 then bin2 is what SearchPathIsTriedInOrder relies on.
    metadata.env["PATH"] = std::vector<std::string>{tmp / "bin1", tmp / "bin2"};
    tmp.mkdir("bin1");
    tmp.mkdir("bin2");
  }

  TempDir tmp;
  session::TerminalMetadata metadata;
};

TEST_F(ResolveExecutableTest, SessionDirectoryWinsOverTheSearchPath) {
  // The same name exists in the session directory and in bin1. The session copy wins because it is
  // tried first.
  tmp.write("session/ls", "");
  tmp.write("bin1/ls", "");
  Resolved r = resolveExecutable(metadata, "ls");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.path, tmp / "session/ls");
}

TEST_F(ResolveExecutableTest, DirectoriesAreSkipped) {
  // Directories named tool are passed over until bin2 holds a plain file.
  tmp.mkdir("session/tool");
  tmp.mkdir("bin1/tool");
  tmp.write("bin2/tool", "");
  Resolved r = resolveExecutable(metadata, "tool");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.path, tmp / "bin2/tool");
}

TEST_F(ResolveExecutableTest, SearchPathIsTriedInOrder) {
  tmp.write("bin1/tool", "");
  tmp.write("bin2/tool", "");
  EXPECT_EQ(resolveExecutable(metadata, "tool").path, tmp / "bin1/tool");
}

TEST_F(ResolveExecutableTest, LinksAreFollowed) {
  tmp.write("real/tool", "");
  fs::create_symlink(tmp / "real/tool", tmp / "bin1/tool");
  // A dangling link fails stat, so it counts as not found.
  fs::create_symlink(tmp / "missing", tmp / "bin1/dangling");
  EXPECT_EQ(resolveExecutable(metadata, "tool").path, tmp / "bin1/tool");
  EXPECT_FALSE(resolveExecutable(metadata, "dangling").found);
}

TEST_F(ResolveExecutableTest, PathsAreExpandedAgainstHomeAndSessionDirectory) {
  tmp.write("home/bin/mine", "");
  tmp.write("session/sub/script", "");
  EXPECT_EQ(resolveExecutable(metadata, "~/bin/mine").path, tmp / "home/bin/mine");
  // "./sub/script" resolves against the session directory, and an absolute path is used as it
  // stands.
  EXPECT_EQ(resolveExecutable(metadata, "./sub/script").path, tmp / "session/sub/script");
  EXPECT_EQ(resolveExecutable(metadata, tmp / "home/bin/mine").path, tmp / "home/bin/mine");
}

TEST_F(ResolveExecutableTest, MissingProgramIsNotFound) {
  Resolved r = resolveExecutable(metadata, "nosuchprogram");
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.path, "");
  // An empty name expands to "" and is skipped. Joining it to a PATH entry gives the directory
  // itself, which is also skipped.
  EXPECT_FALSE(resolveExecutable(metadata, "").found);
}

TEST(DirExists, OnlyForDirectoriesWithLinksFollowed) {
  TempDir tmp;
  tmp.mkdir("dir");
  tmp.write("file", "");
  fs::create_directory_symlink(tmp / "dir", tmp / "dirlink");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  EXPECT_TRUE(dirExists(tmp / "dir"));
  // A trailing slash still names the directory.
  EXPECT_TRUE(dirExists(tmp / "dir/"));
  EXPECT_TRUE(dirExists(tmp / "dirlink"));
  EXPECT_FALSE(dirExists(tmp / "file"));
  EXPECT_FALSE(dirExists(tmp / "dangling"));
  EXPECT_FALSE(dirExists(tmp / "missing"));
  // stat fails below a plain file, and for an empty path.
  EXPECT_FALSE(dirExists(tmp / "file/x"));
  EXPECT_FALSE(dirExists(""));
}

}  // namespace
}  // namespace murvel::run
