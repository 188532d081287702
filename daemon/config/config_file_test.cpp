/*
 * Tests config-file creation and reading in temporary directories, capturing the log to check what
 * is reported. UmaskGuard fixes the creation mask so file modes are predictable. shellAdding gives
 * a runner that records each argv and answers a login shell ("-l") with /a and /b beyond the plain
 * shell's /usr/bin.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>
#include <vector>

#include "config/configuration.h"
#include "unit/log_capture.h"
#include "unit/temp_dir.h"

namespace murvel::config {
namespace {

using Texts = std::vector<std::string>;
using Argv = std::vector<std::string>;

mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Keeps the permission bits plus setuid, setgid and sticky, so results compare directly with
  // 0700 or 0644.
  return status.st_mode & 07777;
}

// Sets the file-creation mask for one test and puts the old one back.
class UmaskGuard {
 public:
  // umask returns the previous mask, which the destructor puts back.
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// A login shell that adds /a and /b to the plain shell's path.
ProgramRunner shellAdding(std::vector<Argv>& calls) {
  return [&calls](platform::SpawnOptions options) -> Result<platform::CapturedRun> {
    calls.push_back(options.argv);
    bool isLogin = options.argv.size() > 1 && options.argv[1] == "-l";
    return platform::CapturedRun{isLogin ? "PATH=\"/a:/usr/bin:/b\"; export PATH;\n"
                                         : "PATH=\"/usr/bin\"; export PATH;\n",
                                 0};
  };
}

// Only /a and /b appear, the entries the login shell adds to the plain shell's path.
constexpr std::string_view kFirstUseText =
    "# murvel config\n"
    "[environment]\n"
    "PATH = [\n"
    "  \"/a\", # automatically imported from bash config\n"
    "  \"/b\", # automatically imported from bash config\n"
    "]\n";

TEST(EnsureDir, CreatesOneLevelAndVerifiesIt) {
  UmaskGuard mask(022);
  testing::TempDir tmp;
  testing::LogCapture logs;
  std::string dir = tmp / ".murvel";
  EXPECT_EQ(ensureDir(dir), std::nullopt);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(logs.lines(), Texts{"created directory at " + dir});
  // A second call finds the directory and logs nothing more.
  EXPECT_EQ(ensureDir(dir), std::nullopt);
  EXPECT_EQ(logs.lines().size(), 1u);
}

TEST(EnsureDir, ReportsWhatIsInTheWay) {
  testing::TempDir tmp;
  std::string file = tmp.write("file", "x");
  // The three failures are a file in the way, a missing parent (only one level is created), and a
  // stat failing with something other than a missing path.
  struct Case {
    std::string dir, error;
  } cases[] = {
      {file, "file (not a directory) already exists"},
      {tmp / "missing/sub",
       "unable to create dir: mkdir " + (tmp / "missing/sub") + ": no such file or directory"},
      {file + "/sub", "unable to stat dir: stat " + file + "/sub: not a directory"},
  };
  for (const auto& c : cases) {
    auto err = ensureDir(c.dir);
    ASSERT_TRUE(err) << c.dir;
    EXPECT_EQ(err->text(), c.error);
  }
}

TEST(EnsureConfigFile, CreatesTheFirstUseFileWithTheImportedPath) {
  UmaskGuard mask(022);
  testing::TempDir tmp;
  testing::LogCapture logs;
  std::vector<Argv> calls;
  std::string file = tmp / "config.toml";
  EXPECT_EQ(ensureConfigFile(file, shellAdding(calls)), std::nullopt);
  EXPECT_EQ(testing::readFile(file), kFirstUseText);
  // The 0666 requested at creation, minus the 022 mask, gives 0644.
  EXPECT_EQ(modeOf(file), 0644u);
  // The runner is called twice to find the login shell's additions.
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(logs.lines(), Texts{"creating new config because " + file + " does not exist"});
}

TEST(EnsureConfigFile, LeavesAnythingThatExistsAlone) {
  testing::TempDir tmp;
  testing::LogCapture logs;
  std::vector<Argv> calls;
  std::string file = tmp.write("config.toml", "murvelHost = \"mine\"\n");
  std::string blocker = tmp.write("blocker", "x");
  EXPECT_EQ(ensureConfigFile(file, shellAdding(calls)), std::nullopt);
  EXPECT_EQ(testing::readFile(file), "murvelHost = \"mine\"\n");
  // Only "nothing there" creates a file; other status errors succeed without one.
  EXPECT_EQ(ensureConfigFile(blocker + "/config.toml", shellAdding(calls)), std::nullopt);
  // The runner is only called when a file is being created.
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST(EnsureConfigFile, ReportsAFileThatCannotBeCreated) {
  testing::TempDir tmp;
  std::vector<Argv> calls;
  std::string file = tmp / "missing/config.toml";
  // open fails because the parent directory is missing, and ensureConfigFile does not create it.
  auto err = ensureConfigFile(file, shellAdding(calls));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(),
            "unable to create config file: open " + file + ": no such file or directory");
}

TEST(WriteConfigTOML, EmptyListClosesTheArrayAtOnce) {
  std::string out;
  writeConfigTOML(out, {});
  EXPECT_EQ(out, "# murvel config\n[environment]\nPATH = [\n]\n");
  out.clear();
  writeConfigTOML(out, {"/a", "/b"});
  EXPECT_EQ(out, kFirstUseText);
}

TEST(WriteConfigTOML, AwkwardEntriesStayValidAndRoundTrip) {
  // A quote, a trailing backslash, a tab, a newline and an empty text must all be escaped so
  // reading back gives the same list with nothing logged.
  const Texts entries = {"/plain", "/with \"quote\"", "C:\\dir\\", "/tab\there", "/nl\nx", ""};
  std::string out;
  writeConfigTOML(out, entries);
  testing::TempDir tmp;
  std::string file = tmp.write("config.toml", out);
  testing::LogCapture logs;
  Configuration config;
  config.readConfigFile(file);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(config.path, entries);
}

// A config text and the host, environment and path expected after reading it.
struct ReadCase {
  std::string name, content;
  std::string host;
  std::map<std::string, std::string> env;
  Texts path;
  std::string message;  // a logged fragment, or empty when nothing is logged
};

TEST(ReadConfigFile, TakesHostEnvironmentAndPath) {
  const std::string kHost(kDefaultMurvelHost);
  const std::string kLang(kDefaultLang);
  // murvelHost inside [environment] is just another variable, and a PATH text gives neither a path
  // nor a variable. Non-text PATH elements become empty texts, and LANG = 4 is skipped like COUNT
  // while LANG falls back to the default.
  ReadCase cases[] = {
      {"first-use", std::string(kFirstUseText), kHost, {{"LANG", kLang}}, {"/a", "/b"}, ""},
      {"host and lang", "murvelHost = \"cloud.test\"\n[environment]\nLANG = \"C\"\n",
       "cloud.test", {{"LANG", "C"}}, {}, ""},
      {"host as a number", "murvelHost = 5\n[environment]\n", kHost, {{"LANG", kLang}}, {}, ""},
      {"host inside the table", "[environment]\nmurvelHost = \"x\"\n", kHost,
       {{"LANG", kLang}, {"murvelHost", "x"}}, {}, ""},
      {"PATH as a text", "[environment]\nPATH = \"/usr/bin\"\n", kHost, {{"LANG", kLang}}, {}, ""},
      {"PATH elements", "[environment]\nPATH = [1, \"/b\", true]\n", kHost, {{"LANG", kLang}},
       {"", "/b", ""}, ""},
      {"overrides", "[environment]\nTERM = \"vt100\"\nHOME = \"/h\"\nUSER = \"u\"\n", kHost,
       {{"HOME", "/h"}, {"LANG", kLang}, {"TERM", "vt100"}, {"USER", "u"}}, {}, ""},
      {"no table", "murvelHost = \"h\"\n", "h", {{"LANG", kLang}}, {}, ""},
      {"table not a table", "environment = 5\n", kHost, {{"LANG", kLang}}, {},
       "ignoring environment in"},
      {"number value", "[environment]\nCOUNT = 3\nLANG = 4\n", kHost, {{"LANG", kLang}}, {},
       "ignoring environment entry COUNT in"},
  };
  testing::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    Configuration config;
    config.readConfigFile(tmp.write("config.toml", c.content));
    EXPECT_EQ(config.murvelHost, c.host);
    EXPECT_EQ(config.env, c.env);
    EXPECT_EQ(config.path, c.path);
    if (c.message.empty()) {
      EXPECT_TRUE(logs.lines().empty());
    } else {
      EXPECT_TRUE(logs.contains(c.message));
    }
  }
}

TEST(ReadConfigFile, ScrollbackLimitIsANumberOfBytesWithAFloor) {
  // Each case gives the file text, the expected limit and whether a complaint is logged: no key, a
  // valid size, 100 below the floor, a negative number, and a text.
  const std::vector<std::tuple<std::string, size_t, bool>> cases = {
      {"", kDefaultScrollbackLimit, false},
      {"scrollbackLimit = 1048576\n", 1048576, false},
      {"scrollbackLimit = 100\n", kDefaultScrollbackLimit, true},
      {"scrollbackLimit = -5\n", kDefaultScrollbackLimit, true},
      {"scrollbackLimit = \"16MiB\"\n", kDefaultScrollbackLimit, true},
  };
  testing::TempDir tmp;
  for (const auto& [content, limit, complains] : cases) {
    SCOPED_TRACE(content);
    testing::LogCapture logs;
    Configuration config;
    config.readConfigFile(tmp.write("config.toml", content));
    EXPECT_EQ(config.scrollbackLimit, limit);
    EXPECT_EQ(logs.contains("ignoring scrollbackLimit"), complains);
  }
}

TEST(ReadConfigFile, BadFileLeavesTheDefaults) {
  testing::TempDir tmp;
  // The table header is never closed, so the file fails to parse.
  std::string invalid = tmp.write("invalid.toml", "murvelHost = \"h\"\n[environment\n");
  std::string missing = tmp / "missing.toml";
  struct Case {
    std::string file, firstLine;  // the start of the first logged line
  } cases[] = {
      {invalid, "unable to load config at " + invalid + ": "},
      {missing,
       "unable to load config at " + missing + ": open " + missing + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs;
    Configuration config;
    config.readConfigFile(c.file);
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with(c.firstLine)) << lines[0];
    EXPECT_EQ(lines[1], "proceeding with default config");
    EXPECT_EQ(config.murvelHost, kDefaultMurvelHost);
    // Unlike a parsed file without an environment table, a failed read never reaches applyConfig,
    // so not even LANG is set.
    EXPECT_TRUE(config.env.empty());
    EXPECT_TRUE(config.path.empty());
  }
}

TEST(CoerceStringSlice, OnlyAnArrayGivesEntries) {
  toml::table table = toml::parse("a = [\"x\", 2, [\"y\"], \"z\"]\nb = \"x\"\nc = {}\n");
  // A number and a nested array each become an empty text in place.
  EXPECT_EQ(coerceStringSlice(table.get("a")), (Texts{"x", "", "", "z"}));
  EXPECT_TRUE(coerceStringSlice(table.get("b")).empty());
  // An inline table is not an array, so it gives nothing.
  EXPECT_TRUE(coerceStringSlice(table.get("c")).empty());
  EXPECT_TRUE(coerceStringSlice(nullptr).empty());
}

}  // namespace
}  // namespace murvel::config
