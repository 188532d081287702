/*
 * Checks the build helpers on literal cases: exact system names, build choice by prefix and name
 * order, content names that follow the bytes, and sorted directory listings.
 */
#include <gtest/gtest.h>

#include "remote/builds.h"
#include "unit/temp_dir.h"

namespace murvel::remote {
namespace {

TEST(Builds, PrefixFollowsTheExactSystemName) {
  // Lower case, a trailing space and the empty name all miss, since the match is exact string
  // equality.
  const std::pair<const char*, const char*> cases[] = {
      {"Linux", "tarnwickd-linux"}, {"Darwin", "tarnwickd-darwin"}, {"linux", nullptr}, {"FreeBSD", nullptr},
      {"Linux ", nullptr},          {"", nullptr},
  };
  for (const auto& [system, prefix] : cases) {
    auto got = buildPrefix(system);
    if (prefix) {
      EXPECT_EQ(got, std::optional<std::string>(prefix)) << system;
    } else {
      EXPECT_FALSE(got) << system;
    }
  }
}

TEST(Builds, ChoosesTheLastMatchingNameInNameOrder) {
  // "x-tarnwickd-linux-z" contains the prefix but not at its start, so it never qualifies;
  // "murveld" and the other system's build are skipped too.
  const std::vector<std::string> names = {"tarnwickd-linux", "murveld", "tarnwickd-linux-old", "tarnwickd-darwin",
                                          "x-tarnwickd-linux-z"};
  EXPECT_EQ(chooseBuild(names, "tarnwickd-linux"), std::optional<std::string>("tarnwickd-linux-old"));
  EXPECT_EQ(chooseBuild(names, "tarnwickd-darwin"), std::optional<std::string>("tarnwickd-darwin"));
  EXPECT_FALSE(chooseBuild({"murveld", "tarnwickd-darwin"}, "tarnwickd-linux"));
}

TEST(Builds, ContentNameChangesExactlyWithTheBytes) {
  ::murvel::testing::TempDir dir;
  auto a = contentName(dir.write("a", "one build"), "tarnwickd-linux");
  auto same = contentName(dir.write("b", "one build"), "tarnwickd-linux");
  auto other = contentName(dir.write("c", "another build"), "tarnwickd-linux");
  ASSERT_TRUE(a && same && other);
  EXPECT_EQ(*a, *same);
  EXPECT_NE(*a, *other);
  EXPECT_EQ(a->rfind("tarnwickd-linux-", 0), 0u);
  // The 16 characters are the hex of the first 8 SHA-256 bytes.
  EXPECT_EQ(a->size(), std::string("tarnwickd-linux-").size() + 16);
  // A missing file fails when the stream is opened.
  EXPECT_FALSE(contentName(dir / "missing", "x"));
}

TEST(Builds, ListsADirectoryInNameOrder) {
  ::murvel::testing::TempDir dir;
  for (const char* name : {"b", "a", "c"}) dir.write(name, "");
  EXPECT_EQ(*namesIn(dir.path()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(namesIn(dir / "missing"));
  auto exe = executableDir();
  ASSERT_TRUE(exe);
  // The link target of /proc/self/exe is an absolute path, so its directory starts with a slash.
  EXPECT_EQ(exe->front(), '/');
}

}  // namespace
}  // namespace murvel::remote
