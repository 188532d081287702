// What a new user sees: the first start on a fresh home, the command line options, and a
// second daemon that finds the port taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/built_paths.h"
#include "e2e/daemon.h"
#include "e2e/http_client.h"
#include "e2e/terminal.h"

namespace murvel::e2e {
namespace {

using nlohmann::json;

// Runs murveld the way a new user first meets it: a first start on a fresh home with login-shell
// PATH files, a second start while port 6624 is taken, and the built binary run directly with
// --version, --help and bad arguments. runMurveld forks and execs that binary with stdout and
// stderr redirected to files in a new temporary folder. It waits for the process, reads both files
// back, and then removes the folder. kOpenLine is the last line a first start must print.
constexpr const char* kOpenLine = "open http://127.0.0.1:6624/va/ in your browser\n";

struct Finished {
  // The exit code, or -1 when the process did not exit normally.
  int status = -1;
  std::string out, err;
};

// Runs the built murveld with the arguments to its end.
Finished runMurveld(const std::vector<std::string>& args) {
  // mkdtemp replaces the X's in place, so the template must be a writable array.
  char tmpl[] = "/tmp/murvel-cli-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  const std::string dir = tmpl, out = dir + "/out", err = dir + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    // The redirections are made before execv, so the new program writes into the files.
    freopen(out.c_str(), "w", stdout);
    freopen(err.c_str(), "w", stderr);
    std::vector<char*> argv{const_cast<char*>(kMurveldPath)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kMurveldPath, argv.data());
    // Reached only if execv fails. The exit code 127 shows the binary never started. _exit skips
    // the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Finished done{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
  std::filesystem::remove_all(dir);
  return done;
}

TEST(FirstStart, ImportsTheLoginShellsPathAndPrintsWhereToOpen) {
  DaemonOptions options;
  options.systemFiles["/etc/environment"] = "PATH=\"/usr/local/bin:/usr/bin:/bin\"\n";
  // The profile puts $HOME/tools/bin before the PATH from /etc/environment, so that folder must
  // come first in both the imported PATH and the command's output.
  options.homeFiles[".profile"] = "PATH=\"$HOME/tools/bin:$PATH\"\n";
  Daemon daemon(options);
  const std::string folder = daemon.home() + "/tools/bin";

  EXPECT_EQ(daemon.stdoutText(),
            std::string("starting murveld.  hope you enjoy it :)\nUsing murvel server at murvel.example\n") +
                kOpenLine);
  EXPECT_EQ(daemon.stderrText().find("error"), std::string::npos) << daemon.stderrText();
  EXPECT_NE(readFile(daemon.hostHome() + "/.murvel/config.toml").find("\"" + folder + "\""), std::string::npos);

  Terminal term;
  ASSERT_FALSE(term.termID.empty());
  EXPECT_EQ(term.initReply["metadata"]["env"]["PATH"],
            json::parse(R"([")" + folder + R"(","/usr/local/bin","/usr/bin","/bin"])"));
  Watcher watcher(term.termID);
  ASSERT_TRUE(watcher.connected()) << watcher.error();
  auto finish = term.runToFinish(watcher, {"printenv PATH", {"printenv", "PATH"}});
  ASSERT_TRUE(finish.is_object());
  // The output ends in CR LF because it is read from the terminal.
  EXPECT_EQ(finish["prev"]["output"], folder + ":/usr/local/bin:/usr/bin:/bin\r\n");
}

TEST(FirstStart, SecondDaemonSaysSoInOneLine) {
  Daemon first;
  DaemonOptions options;
  options.waitUntilServing = false;
  Daemon second(options);
  // With the port taken, the second daemon must exit with code 1 within 10 seconds.
  EXPECT_EQ(second.waitExit(10000), 1);
  EXPECT_EQ(second.stdoutText().find("open "), std::string::npos) << second.stdoutText();
  const std::string err = second.stderrText();
  const std::string line =
      "murveld: port 6624 is already in use, most likely by a murveld already running: open "
      "http://127.0.0.1:6624/va/ in your browser\n";
  ASSERT_GE(err.size(), line.size()) << err;
  // Only the tail of stderr is compared, so earlier lines are allowed.
  EXPECT_EQ(err.substr(err.size() - line.size()), line);
  EXPECT_NE(second.logText().find("address already in use"), std::string::npos);
}

TEST(CommandLine, VersionHelpAndUnexpectedArguments) {
  auto version = runMurveld({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "murveld 0.12.0 (α12)\n");
  EXPECT_EQ(version.err, "");

  auto help = runMurveld({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"usage: murveld", "http://127.0.0.1:6624/va/", "~/.murvel/config.toml", "murvelHost",
                           "scrollbackLimit", "[environment]", "α12_YYYYMMDD_HHMMSS.log", "data.db",
                           "systemctl --user enable --now murveld"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }

  for (const std::vector<std::string>& args : {std::vector<std::string>{"--bogus"}, {"--version", "x"}}) {
    auto bad = runMurveld(args);
    // Both an unknown option and an extra argument after --version must exit with code 2.
    EXPECT_EQ(bad.status, 2) << args[0];
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("murveld: unexpected argument"), std::string::npos) << bad.err;
  }
  // None of them started a daemon.
  EXPECT_EQ(request("GET", "/ping").status, 0);
}

}  // namespace
}  // namespace murvel::e2e
