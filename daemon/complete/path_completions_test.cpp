/*
 * Tests path completion against a temporary session directory and home: typed lines, absolute and
 * ~user tokens, symbolic links, byte order, a large directory, lookup and permission errors, and
 * the JSON form. The fixture's complete helper flattens each result into command and token pairs
 * and fails the test on an error.
 */
#include "complete/path_completions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/account.h"
#include "unit/temp_dir.h"

namespace murvel::complete {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

struct Case {
  std::string cmd;
  std::string token;
  std::vector<std::pair<std::string, std::string>> expected;  // command, token
};

// A session directory holding setup.py, README.md, src/ and a few odd names, with a home
// directory beside it.
class PathCompletionsTest : public ::testing::Test {
 protected:
  // ~tilde lets the test check the "./" kept before a name beginning with "~". Downloads is a
  // file, so the two "~/D" completions differ in their trailing slash.
  PathCompletionsTest() {
    tmp.write("work/setup.py", "");
    tmp.write("work/README.md", "");
    tmp.write("work/src/main.cpp", "");
    tmp.write("work/src/.hidden", "");
    tmp.mkdir("work/src/sub");
    tmp.write("work/.env", "");
    tmp.mkdir("work/~tilde");
    tmp.mkdir("home/Documents");
    tmp.write("home/Downloads", "");
    metadata.dir = tmp / "work";
    metadata.env["HOME"] = tmp / "home";
  }

  std::vector<std::pair<std::string, std::string>> complete(const std::string& cmd,
                                                            const std::string& token) {
    auto result = getPathCompletions(cmd, metadata, token);
    EXPECT_TRUE(result.ok()) << result.error().text();
    std::vector<std::pair<std::string, std::string>> out;
    // On an error the expectation above has already failed; an empty list lets the comparison
    // still run.
    if (!result) return out;
    for (const auto& c : *result) out.emplace_back(c.command, c.token);
    return out;
  }

  TempDir tmp;
  session::TerminalMetadata metadata;
};

TEST_F(PathCompletionsTest, CompletesTheLastWordFromTheFileSystem) {
  // An exact name is left out of prefix matches, and the result is cleaned of "./", doubled
  // slashes and "..". So "./README.md" is offered as "README.md", while "README.md" itself gives
  // nothing. A bare "~" or "~t" gives nothing because it stands for a home directory.
  const std::vector<Case> cases = {
      {"ls s", "s", {{"ls setup.py", "setup.py"}, {"ls src/", "src/"}}},
      {"ls src", "src", {{"ls src/", "src/"}}},
      {"ls README.md", "README.md", {}},
      {"ls src/",
       "src/",
       {{"ls src/.hidden", "src/.hidden"},
        {"ls src/main.cpp", "src/main.cpp"},
        {"ls src/sub/", "src/sub/"}}},
      {"ls src/m", "src/m", {{"ls src/main.cpp", "src/main.cpp"}}},
      {"ls src/.", "src/.", {{"ls src/.hidden", "src/.hidden"}}},
      {"cat ~/Doc", "~/Doc", {{"cat ~/Documents/", "~/Documents/"}}},
      {"cat ~/D",
       "~/D",
       {{"cat ~/Documents/", "~/Documents/"}, {"cat ~/Downloads", "~/Downloads"}}},
      {"cat ~/", "~/", {{"cat ~/Documents/", "~/Documents/"}, {"cat ~/Downloads", "~/Downloads"}}},
      {"cd ./sr", "./sr", {{"cd src/", "src/"}}},
      {"ls ./README.md", "./README.md", {{"ls README.md", "README.md"}}},
      {"ls src//./m", "src//./m", {{"ls src/main.cpp", "src/main.cpp"}}},
      {"ls src/../se", "src/../se", {{"ls setup.py", "setup.py"}}},
      {"ls nosuch/x", "nosuch/x", {}},
      {"ls nosuch/", "nosuch/", {}},
      {"ls zz", "zz", {}},
      // The last word is matched as typed, not as its cleaned expansion.
      {"ls .", ".", {{"ls .env", ".env"}}},
      {"ls ..", "..", {}},
      {"ls ~", "~", {}},
      {"ls ~t", "~t", {}},
      {"ls ./~t", "./~t", {{"ls ./~tilde/", "./~tilde/"}}},
      {"ls setup.py/", "setup.py/", {}},
      {"ls setup.py/x", "setup.py/x", {}},
      // The token is not the end of the line: no command could be built from it.
      {"ls s ", "s", {}},
      {"ls \"s\"", "s", {}},
      {"s", "ls s", {}},
      {"", "s", {}},
      {"ls ", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(complete(c.cmd, c.token), c.expected) << "cmd \"" << c.cmd << "\"";
  }
}

TEST_F(PathCompletionsTest, AbsoluteTokensKeepTheirTypedDirectory) {
  const std::string dir = tmp / "work/";
  EXPECT_EQ(complete("ls " + dir + "se", dir + "se"),
            (std::vector<std::pair<std::string, std::string>>{
                {"ls " + dir + "setup.py", dir + "setup.py"}}));
  // The directory part is still cleaned, but stays absolute.
  const std::string doubled = tmp.path() + "//work/./se";
  EXPECT_EQ(complete("ls " + doubled, doubled), (std::vector<std::pair<std::string, std::string>>{
                                                    {"ls " + dir + "setup.py", dir + "setup.py"}}));
}

TEST_F(PathCompletionsTest, TildeWithAUserNameStaysAsTyped) {
  auto account = platform::currentAccount();
  ASSERT_TRUE(account.ok());
  std::error_code ec;
  size_t entries = 0;
  for (auto it = fs::directory_iterator(account->homeDir, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++entries;
  }
  // Without a readable home holding at least one entry, there is nothing to compare.
  if (ec || entries == 0) GTEST_SKIP() << "home directory unreadable or empty";
  const std::string typed = "~" + account->username + "/";
  tmp.mkdir("work/" + typed);  // an entry of that name here must not be taken instead
  auto got = complete("ls " + typed, typed);
  // The typed token ends in "/" and names a directory, so the whole home is listed rather than
  // prefix-matched, hidden entries included.
  ASSERT_EQ(got.size(), entries);
  for (const auto& [command, token] : got) {
    // rfind at position 0 checks that each token starts with "~user/" as typed, not with the
    // expanded home path.
    EXPECT_EQ(token.rfind(typed, 0), 0u) << token;
    EXPECT_EQ(command, "ls " + token);
  }
}

TEST_F(PathCompletionsTest, SymbolicLinksAreNotDirectoriesButAreFollowedToList) {
  fs::create_directory_symlink(tmp / "work/src", tmp / "work/srclink");
  // The link is offered without a trailing slash, because its listing entry is not a directory.
  EXPECT_EQ(complete("ls srcl", "srcl"),
            (std::vector<std::pair<std::string, std::string>>{{"ls srclink", "srclink"}}));
  auto listed = complete("ls srclink/", "srclink/");
  // Once the token ends in "/", the link is followed and src's .hidden, main.cpp and sub/ are
  // listed, with sub/ last in byte order.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].second, "srclink/sub/");
}

TEST_F(PathCompletionsTest, EntriesComeInByteOrderFilesAndDirectoriesMixed) {
  for (const char* name : {"b", "B", "_x", "a", "\xc3\xa9", "Z"})
    tmp.write(std::string("work/order/") + name, "");
  tmp.mkdir("work/order/A");
  std::vector<std::string> tokens;
  for (const auto& c : complete("ls order/", "order/")) tokens.push_back(c.second);
  // Byte order puts "A" (0x41), "B" and "Z" first, then "_" (0x5F), then lowercase, with the name
  // starting at byte 0xC3 last. The directory A/ is not grouped apart from the files.
  EXPECT_EQ(tokens, (std::vector<std::string>{"order/A/", "order/B", "order/Z", "order/_x",
                                              "order/a", "order/b", "order/\xc3\xa9"}));
}

TEST_F(PathCompletionsTest, EveryEntryOfALargeDirectoryIsOffered) {
  for (int i = 0; i < 5000; ++i) tmp.write("work/big/f" + std::to_string(i), "");
  auto all = complete("ls big/", "big/");
  ASSERT_EQ(all.size(), 5000u);
  // Names compare as text, so f999 sorts after f4999 and comes last.
  EXPECT_EQ(all.front().second, "big/f0");
  EXPECT_EQ(all.back().second, "big/f999");
  // f490 to f499 and f4900 to f4999; f49 itself is what was typed.
  EXPECT_EQ(complete("ls big/f49", "big/f49").size(), 110u);
}

TEST_F(PathCompletionsTest, AFailedLookupIsAnError) {
  // A link to itself makes every lookup through it fail, so the first stat already reports the
  // error.
  fs::create_symlink("loop", tmp / "work/loop");
  auto result = getPathCompletions("ls loop/x", metadata, "loop/x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "couldn't stat dir: stat " + (tmp / "work/loop/x") +
                                       ": too many levels of symbolic links");
}

// Permission failures need an unprivileged user; a root test run checks them in a child
// process that has given up root.
void expectErrorAsUnprivileged(const session::TerminalMetadata& metadata, const std::string& token,
                               const std::string& expectedError) {
  // In the child, exit code 3 means root could not be given up, 1 means no error came, and 2 means
  // the error text differed; that text goes to stderr for the failure message.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
        auto result = getPathCompletions("ls " + token, metadata, token);
        if (result.ok()) _exit(1);
        std::fprintf(stderr, "%s\n", result.error().text().c_str());
        _exit(result.error().text() == expectedError ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PathCompletionsTest, PermissionFailuresAreErrors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The unprivileged child must be able to search the temporary tree down to work.
  fs::permissions(tmp.path(), fs::perms(0755));
  fs::permissions(tmp / "work", fs::perms(0755));
  tmp.mkdir("work/locked");
  tmp.mkdir("work/blind");
  fs::permissions(tmp / "work/locked", fs::perms::none);
  // blind (0311) can be searched but not read. A stat of blind/x just finds nothing, so the
  // failure comes when the enclosing directory is listed.
  fs::permissions(tmp / "work/blind", fs::perms(0311));
  expectErrorAsUnprivileged(
      metadata, "locked/x",
      "couldn't stat dir: stat " + (tmp / "work/locked/x") + ": permission denied");
  // locked itself can be stat'ed from work, so "locked/" goes on to list it and fails at open.
  expectErrorAsUnprivileged(
      metadata, "locked/",
      "couldn't list dir contents: open " + (tmp / "work/locked") + ": permission denied");
  expectErrorAsUnprivileged(metadata, "blind/x",
                            "couldn't list enclosing dir contents: open " + (tmp / "work/blind/") +
                                ": permission denied");
}

TEST(PathCompletionJson, WritesCommandThenToken) {
  json::Writer w;
  writePathCompletion(w, {"cat a<b", "a<b"});
  EXPECT_EQ(w.text(), R"({"command":"cat a\u003cb","token":"a\u003cb"})");
}

}  // namespace
}  // namespace murvel::complete
