/*
 * Tests loading, environment building and login state against fake system calls. LoadTest's seams
 * give a fixed account, host, clock and program runner, with a temporary home directory, so each
 * case checks what loadConfiguration writes, logs and returns. MakeEnvTest fills a Configuration
 * by hand and checks the merge order of makeEnv. The LoginState tests cover JSON parsing of the
 * user, logout, copying, and concurrent readers and writers.
 */
#include "config/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "unit/log_capture.h"
#include "unit/temp_dir.h"

namespace murvel::config {
namespace {

using Texts = std::vector<std::string>;
namespace fs = std::filesystem;

// 2025-03-14 09:15:02 local time.
std::chrono::system_clock::time_point fixedStart() {
  // The year is counted from 1900 and the month from zero. tm_isdst of -1 lets mktime decide
  // daylight saving, so localtime_r in logFileName gets back the same wall-clock fields.
  std::tm local{};
  local.tm_year = 2025 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 14;
  local.tm_hour = 9;
  local.tm_min = 15;
  local.tm_sec = 2;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// A user "alice" whose home is a temp dir, on host "box", whose login shell adds /a twice.
class LoadTest : public ::testing::Test {
 protected:
  // The fake runner records each argv. A login run ("-l" as argv[1]) reports /a on both sides of
  // /usr/bin and a bare run reports /usr/bin alone, so importBashPath yields /a twice.
  SystemSeams seams() {
    SystemSeams s;
    s.currentAccount = [this] {
      return Result<platform::Account>(platform::Account{"alice", homeDir, ""});
    };
    s.hostName = [] { return Result<std::string>(std::string("box")); };
    s.runProgram = [this](platform::SpawnOptions options) -> Result<platform::CapturedRun> {
      runs.push_back(options.argv);
      bool isLogin = options.argv.size() > 1 && options.argv[1] == "-l";
      return platform::CapturedRun{isLogin ? "PATH=\"/a:/usr/bin:/a\"; export PATH;\n"
                                           : "PATH=\"/usr/bin\"; export PATH;\n",
                                   0};
    };
    // The environment file lives in the temp dir, so the daemon's real one is never read.
    s.environmentFile = home.write("etc-environment", "PATH=\"/x:/y\"\n");
    s.now = fixedStart;
    return s;
  }

  std::string dir() const { return home / ".murvel"; }
  std::string file() const { return home / ".murvel/config.toml"; }

  testing::TempDir home;
  // home is declared first and so is constructed first, which makes home.path() ready here. The
  // account lambda reads homeDir only when it is called, so a test may change it beforehand.
  std::string homeDir = home.path();
  testing::LogCapture logs;
  // One entry per program run, so tests can check that an existing config file runs nothing.
  std::vector<Texts> runs;
};

TEST_F(LoadTest, FirstStartCreatesTheDirectoryAndFileThenReadsThem) {
  // The umask is fixed so the 0700 check depends only on the mode the creation code asks for. The
  // old mask is restored right after.
  mode_t oldMask = ::umask(022);
  Configuration config = loadConfiguration(seams());
  ::umask(oldMask);

  struct stat status {};
  ASSERT_EQ(::stat(dir().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // The two /a lines are the directories only the login shell adds, written in order and with the
  // repeat kept.
  EXPECT_EQ(testing::readFile(file()),
            "# murvel config\n[environment]\nPATH = [\n"
            "  \"/a\", # automatically imported from bash config\n"
            "  \"/a\", # automatically imported from bash config\n"
            "]\n");
  EXPECT_EQ(config.path, (Texts{"/a", "/a"}));
  // The file has no LANG, yet env holds one after reading, so reading supplies the default
  // language.
  EXPECT_EQ(config.env, (std::map<std::string, std::string>{{"LANG", "en_US.UTF-8"}}));
  EXPECT_EQ(config.username, "alice");
  EXPECT_EQ(config.homeDir, home.path());
  EXPECT_EQ(config.configDir, dir());
  EXPECT_EQ(config.logPath, dir() + "/α12_20250314_091502.log");
  EXPECT_EQ(config.hostname, "box");
  EXPECT_EQ(config.murvelHost, kDefaultMurvelHost);
  EXPECT_EQ(logs.lines(), (Texts{"created directory at " + dir(),
                                 "creating new config because " + file() + " does not exist"}));
}

// With the file already present, no bash import runs, nothing is logged, and the file's text and
// modification time stay the same.
TEST_F(LoadTest, ExistingFileIsReadAndNeverChanged) {
  const std::string text =
      "murvelHost = \"cloud.test\"\n[environment]\nPATH = [\"/p\"]\nFOO = \"1\"\n";
  home.write(".murvel/config.toml", text);
  auto before = fs::last_write_time(file());
  Configuration config = loadConfiguration(seams());
  EXPECT_EQ(testing::readFile(file()), text);
  EXPECT_EQ(fs::last_write_time(file()), before);
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(config.murvelHost, "cloud.test");
  EXPECT_EQ(config.path, Texts{"/p"});
  EXPECT_EQ(config.env,
            (std::map<std::string, std::string>{{"FOO", "1"}, {"LANG", "en_US.UTF-8"}}));
  EXPECT_TRUE(logs.lines().empty());
}

// A plain file named .murvel makes the directory step fail, so nothing is read, and the hostname
// is skipped too because loading stops early. The file itself is left untouched.
TEST_F(LoadTest, ConfigDirThatIsAFileGivesTheDefaults) {
  home.write(".murvel", "not a directory");
  Configuration config = loadConfiguration(seams());
  EXPECT_EQ(logs.lines(),
            (Texts{"no config dir at " + dir() + ": file (not a directory) already exists",
                   "proceeding with default config"}));
  EXPECT_EQ(config.configDir, "");
  EXPECT_EQ(config.logPath, "");
  EXPECT_EQ(config.hostname, "");
  EXPECT_TRUE(config.env.empty());
  EXPECT_EQ(testing::readFile(dir()), "not a directory");
}

TEST_F(LoadTest, ConfigFileThatCannotBeCreatedGivesTheDefaults) {
  home.mkdir(".murvel");
  // A dangling link: nothing exists there, and the target's directory is missing too.
  fs::create_symlink(home / "missing/config.toml", file());
  Configuration config = loadConfiguration(seams());
  EXPECT_EQ(logs.lines(),
            (Texts{"creating new config because " + file() + " does not exist",
                   "no config file at " + file() + ": unable to create config file: open " +
                       file() + ": no such file or directory",
                   "proceeding with default config"}));
  EXPECT_EQ(config.configDir, dir());
  EXPECT_EQ(config.logPath, "");
  EXPECT_EQ(config.hostname, "");
}

// The unclosed table header makes the file unparsable. Loading still goes on, so the log path and
// hostname are set, and env stays empty with no LANG.
TEST_F(LoadTest, InvalidFileStillGivesLogPathAndHostname) {
  home.write(".murvel/config.toml", "[environment\nLANG = \"C\"\n");
  Configuration config = loadConfiguration(seams());
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("unable to load config at " + file() + ": ")) << lines[0];
  EXPECT_EQ(lines[1], "proceeding with default config");
  EXPECT_EQ(config.logPath, dir() + "/α12_20250314_091502.log");
  EXPECT_EQ(config.hostname, "box");
  EXPECT_FALSE(config.makeEnv().contains("LANG"));
}

// An empty home takes the early return, so no directory is made, no program runs, and the username
// is still kept.
TEST_F(LoadTest, EmptyHomeDirectoryUsesRootAndNoFiles) {
  homeDir = "";
  Configuration config = loadConfiguration(seams());
  EXPECT_EQ(logs.lines(), Texts{"unable to get home directory from user object, setting HOME to / "
                                "and using default config"});
  EXPECT_EQ(config.homeDir, "/");
  EXPECT_EQ(config.username, "alice");
  EXPECT_EQ(config.configDir, "");
  EXPECT_EQ(config.logPath, "");
  EXPECT_TRUE(runs.empty());
}

// A hostname failure comes after the log path is chosen, so logPath is still set.
TEST_F(LoadTest, HostnameFailureIsLoggedAndLeftEmpty) {
  SystemSeams s = seams();
  s.hostName = [] { return Result<std::string>(Error("gethostname: boom")); };
  Configuration config = loadConfiguration(s);
  EXPECT_TRUE(logs.contains("error getting hostname: gethostname: boom"));
  EXPECT_EQ(config.hostname, "");
  EXPECT_EQ(config.logPath, dir() + "/α12_20250314_091502.log");
}

TEST_F(LoadTest, NewTerminalsReadTheConfiguredSystemPathFile) {
  SystemSeams s = seams();
  Configuration config = loadConfiguration(s);
  // The config.toml entries come first, then the environment file's /x and /y.
  EXPECT_EQ(std::get<Texts>(config.makeEnv().at("PATH")), (Texts{"/a", "/a", "/x", "/y"}));
  // Read anew for every terminal.
  home.write("etc-environment", "PATH=\"/z\"\n");
  // Rewriting the file changes the next makeEnv, with no reload of the configuration.
  EXPECT_EQ(std::get<Texts>(config.makeEnv().at("PATH")), (Texts{"/a", "/a", "/z"}));
}

TEST(LogFileName, VersionThenLocalStartTime) {
  EXPECT_EQ(logFileName(fixedStart()), "α12_20250314_091502.log");
}

class MakeEnvTest : public ::testing::Test {
 protected:
  // Every MakeEnvTest reads its system path from a temp file holding /x:/y.
  void SetUp() override {
    config.username = "alice";
    config.homeDir = "/home/alice";
    config.hostname = "box";
    config.path = {"/p"};
    config.systemPathSource.environmentFile = tmp.write("environment", "PATH=\"/x:/y\"\n");
  }
  testing::TempDir tmp;
  Configuration config;
};

TEST_F(MakeEnvTest, DaemonValuesThenFileEntries) {
  config.env = {{"LANG", "C"}, {"FOO", "bar"}};
  // Written in key order to match the map. SHELL falls back to kDefaultShell because shell is
  // empty.
  Environment want = {{"FOO", std::string("bar")},
                      {"HOME", std::string("/home/alice")},
                      {"HOSTNAME", std::string("box")},
                      {"LANG", std::string("C")},
                      {"PATH", Texts{"/p", "/x", "/y"}},
                      {"SHELL", std::string("/bin/sh")},
                      {"TERM", std::string("xterm")},
                      {"USER", std::string("alice")}};
  EXPECT_EQ(config.makeEnv(), want);
}

TEST_F(MakeEnvTest, FileEntriesOverrideTheDaemonsOwn) {
  config.shell = "/bin/bash";
  // env replaces every daemon value it names. The login shell /bin/bash loses to the file's SHELL.
  config.env = {{"TERM", "vt100"}, {"HOME", "/elsewhere"}, {"USER", "bob"}, {"SHELL", "/bin/zsh"}};
  Environment env = config.makeEnv();
  EXPECT_EQ(std::get<std::string>(env.at("SHELL")), "/bin/zsh");
  EXPECT_EQ(std::get<std::string>(env.at("TERM")), "vt100");
  EXPECT_EQ(std::get<std::string>(env.at("HOME")), "/elsewhere");
  EXPECT_EQ(std::get<std::string>(env.at("USER")), "bob");
  // No LANG appears because env was replaced wholesale here and makeEnv adds none of its own.
  EXPECT_FALSE(env.contains("LANG"));
}

TEST_F(MakeEnvTest, ShellIsTheLoginShellOrTheDefault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/fish", "/usr/bin/fish"}, {"", "/bin/sh"}};
  for (const auto& [login, want] : cases) {
    config.shell = login;
    EXPECT_EQ(std::get<std::string>(config.makeEnv().at("SHELL")), want) << login;
  }
}

TEST_F(LoadTest, LoginShellComesFromTheAccount) {
  SystemSeams s = seams();
  // The account's third field is the login shell that makeEnv reports as SHELL.
  s.currentAccount = [this] { return Result<platform::Account>(platform::Account{"alice", homeDir, "/bin/zsh"}); };
  EXPECT_EQ(std::get<std::string>(loadConfiguration(s).makeEnv().at("SHELL")), "/bin/zsh");
}

TEST(LoginState, SaveUserFromJSON) {
  // Each case starts from this saved user, so a rejected JSON value must leave it unchanged.
  const MurvelUser kept{"1", "ann", "ann@example.com"};
  struct Case {
    std::string json, message;  // message empty when the user is saved
  } cases[] = {
      {R"({"id":"2","username":"bo","email":"bo@example.com","extra":1})", ""},
      {R"({"id":"2","username":"bo"})", "warning, unable to save user!"},
      {R"({"id":2,"username":"bo","email":"bo@example.com"})", "warning, unable to save user!"},
      {R"({"id":"2","username":null,"email":"bo@example.com"})", "warning, unable to save user!"},
      {R"(["2","bo","bo@example.com"])", "warning, some other type being saved for user: array"},
      {R"("bo")", "warning, some other type being saved for user: string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    testing::LogCapture logs;
    Configuration config;
    config.saveUser(kept);
    config.saveUser(nlohmann::json::parse(c.json));
    if (c.message.empty()) {
      EXPECT_EQ(config.murvelUser(), (MurvelUser{"2", "bo", "bo@example.com"}));
      EXPECT_TRUE(logs.lines().empty());
    } else {
      EXPECT_EQ(config.murvelUser(), kept);
      EXPECT_EQ(logs.lines(), Texts{c.message});
    }
  }
}

TEST(LoginState, StartsLoggedOutAndLogoutClearsBoth) {
  Configuration config;
  EXPECT_EQ(config.token(), "");
  EXPECT_EQ(config.murvelUser(), std::nullopt);
  config.saveToken("tok");
  config.saveUser(MurvelUser{"1", "ann", "ann@example.com"});
  // The copy is taken before logout and keeps its own token and user, so the two states share
  // nothing afterwards.
  Configuration copy = config;
  config.logout();
  EXPECT_EQ(config.token(), "");
  EXPECT_EQ(config.murvelUser(), std::nullopt);
  EXPECT_EQ(copy.token(), "tok");
  EXPECT_EQ(copy.murvelUser(), (MurvelUser{"1", "ann", "ann@example.com"}));
}

// Readers racing writers must only ever see a whole value that some writer stored.
TEST(LoginState, ReadersSeeWholeValuesWhileWritersReplaceThem) {
  Configuration config;
  // Long values make a torn read more likely to be seen if the lock were not held across a whole
  // copy.
  const std::string tokenA(4096, 'a'), tokenB(4096, 'b');
  const MurvelUser userA{std::string(300, '1'), std::string(300, 'a'), "a@example.com"};
  const MurvelUser userB{std::string(300, '2'), std::string(300, 'b'), "b@example.com"};
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  auto reader = [&] {
    while (!done) {
      std::string token = config.token();
      if (!token.empty() && token != tokenA && token != tokenB) ++torn;
      auto user = config.murvelUser();
      if (user && *user != userA && *user != userB) ++torn;
    }
  };
  auto writer = [&](const std::string& token, const MurvelUser& user) {
    for (int i = 0; i < 3000; ++i) {
      config.saveToken(token);
      config.saveUser(user);
      // Every seventh round logs out, so readers also see the empty token and no user, which the
      // reader accepts.
      if (i % 7 == 0) config.logout();
    }
  };
  std::thread r1(reader), r2(reader);
  std::thread w1(writer, std::cref(tokenA), std::cref(userA));
  std::thread w2(writer, std::cref(tokenB), std::cref(userB));
  w1.join();
  w2.join();
  // done is set only after both writers finish, so the readers overlap with all the writes.
  done = true;
  r1.join();
  r2.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace murvel::config
