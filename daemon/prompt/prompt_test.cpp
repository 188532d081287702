/*
 * Tests the prompt's directory and git parts against a real repository built with the git on the
 * test's own PATH, skipping when there is none. Wrapper scripts placed ahead of git record which
 * commands run and when, showing how many git runs a prompt takes and whether the commit query
 * starts beside the branch query. LogCapture checks what the prompt code logs.
 */
#include "prompt/prompt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "unit/log_capture.h"
#include "unit/temp_dir.h"

namespace murvel::prompt {
namespace {

using session::PromptElement;
using testing::LogCapture;
using testing::TempDir;
namespace fs = std::filesystem;

// The directory of the git that the test process finds on its own PATH.
std::string gitDirectory() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  // Empty entries are skipped and only a regular file counts; the first entry holding one wins.
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && fs::is_regular_file(dir + "/git")) return dir;
  }
  return {};
}

std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// A temp directory holding a git repository "repo" with one commit on main; the temp
// directory itself is the home directory.
class GitPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gitDir = gitDirectory();
    // Skipping in SetUp skips the test body too; every test here needs a real git.
    if (gitDir.empty()) GTEST_SKIP() << "no git on PATH";
    repo = tmp.mkdir("repo");
    git({"init", "-q", "-b", "main"});
    git({"config", "user.email", "al@example.com"});
    git({"config", "user.name", "Al"});
    git({"config", "commit.gpgsign", "false"});
    tmp.write("repo/file.txt", "content\n");
    git({"add", "file.txt"});
    git({"commit", "-q", "-m", "first"});
    metadata.dir = repo;
    // The session's search path holds only the test's git directory, so findGit finds that same
    // git.
    metadata.env["PATH"] = std::vector<std::string>{gitDir};
  }

  std::string git(const std::vector<std::string>& args) {
    platform::SpawnOptions command;
    command.path = gitDir + "/git";
    command.argv = {"git"};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.dir = repo;
    auto run = platform::runCaptured(command);
    // EXPECT keeps the test going; the output is returned whenever the program started, even with
    // a nonzero exit.
    EXPECT_TRUE(run.ok() && run->exitCode == 0) << "git " << args.front();
    return run ? run->output : std::string{};
  }

  // The temp directory stands as home, so the repository shows as ~/repo.
  session::Prompt prompt() { return makePrompt(metadata, std::nullopt, tmp.path()); }

  TempDir tmp;
  std::string gitDir;
  std::string repo;
  session::TerminalMetadata metadata;
};

const PromptElement kRepoDir{"~/repo", kDirColor, kTextColor};

TEST_F(GitPromptTest, ShowsTheBranch) {
  LogCapture log;
  EXPECT_EQ(prompt(), (session::Prompt{kRepoDir, {"main", kGitColor, kTextColor}}));
  git({"checkout", "-q", "-b", "feature/login"});
  EXPECT_EQ(prompt(), (session::Prompt{kRepoDir, {"feature/login", kGitColor, kTextColor}}));
  // On a branch no git run fails, so nothing is logged.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(GitPromptTest, ShowsTheBranchFromASubdirectory) {
  metadata.dir = tmp.mkdir("repo/sub/deeper");
  // git finds the repository from a nested directory, so the prompt still names its branch.
  EXPECT_EQ(getGitPrompt(metadata), "main");
}

TEST_F(GitPromptTest, DetachedHeadShowsTheShortCommit) {
  git({"checkout", "-q", "--detach"});
  const std::string shortCommit = trimmed(git({"rev-parse", "--short", "HEAD"}));
  ASSERT_FALSE(shortCommit.empty());
  EXPECT_EQ(prompt(), (session::Prompt{kRepoDir, {shortCommit, kGitColor, kTextColor}}));
}

TEST_F(GitPromptTest, OutsideARepositoryLogsTheExitCode) {
  metadata.dir = tmp.mkdir("plain");
  LogCapture log;
  EXPECT_EQ(prompt(), (session::Prompt{{"~/plain", kDirColor, kTextColor}}));
  // symbolic-ref fails quietly; only the commit run's failure is logged, with the exit code git
  // gave.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"git returned exit code 128"});
}

// git is run once on a branch and a second time only off one.
TEST_F(GitPromptTest, RunsGitOnceOnABranchAndTwiceOffOne) {
  const std::string runs = tmp / "runs";
  // The wrapper appends its arguments to runs, one line per run, then execs the real git.
  tmp.write("countbin/git", "#!/bin/sh\necho \"$*\" >> " + runs + "\nexec " + gitDir + "/git \"$@\"\n");
  fs::permissions(tmp / "countbin/git", fs::perms(0755));
  metadata.env["PATH"] = std::vector<std::string>{tmp / "countbin"};
  const std::string plain = tmp.mkdir("plain");
  const std::vector<std::string> onBranch{"symbolic-ref HEAD"};
  const std::vector<std::string> offBranch{"symbolic-ref HEAD", "rev-parse --short HEAD"};
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>> cases = {
      {"branch", {}, onBranch},
      {"detached", {"checkout", "-q", "--detach"}, offBranch},
      {"outside", {}, offBranch},
  };
  // Each case's directory was last seen on a branch or never, so no commit run starts early and
  // the two runs are recorded in order.
  for (const auto& [name, setup, expected] : cases) {
    if (!setup.empty()) git(setup);
    if (name == "outside") metadata.dir = plain;
    // The record is cleared before each prompt so that only that prompt's runs are counted.
    fs::remove(runs);
    getGitPrompt(metadata);
    std::ifstream file(runs);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    EXPECT_EQ(lines, expected) << name;
  }
}

// Where the last prompt was off a branch, the commit is asked for while the branch is; the
// results and log lines are those of the runs one after the other, also once the branch is back.
TEST_F(GitPromptTest, OffABranchAgainTheCommitIsAskedForAtOnce) {
  // asked marks that a commit run has started; together gets a line each time a branch run sees
  // that mark.
  const std::string asked = tmp / "commit-asked";
  const std::string together = tmp / "together";
  // The branch's run waits (at most a second) for the commit's run to start and notes whether it did.
  tmp.write("waitbin/git", "#!/bin/sh\nif [ \"$1\" = rev-parse ]; then touch " + asked +
                               "; fi\nif [ \"$1\" = symbolic-ref ]; then i=0; while [ ! -e " + asked +
                               " ] && [ $i -lt 100 ]; do sleep 0.01; i=$((i+1)); done; [ -e " + asked +
                               " ] && echo yes >> " + together + "; fi\nexec " + gitDir + "/git \"$@\"\n");
  fs::permissions(tmp / "waitbin/git", fs::perms(0755));
  git({"checkout", "-q", "--detach"});
  const std::string shortCommit = trimmed(git({"rev-parse", "--short", "HEAD"}));
  const std::string plain = tmp.mkdir("plain");
  LogCapture log;
  EXPECT_EQ(getGitPrompt(metadata), shortCommit);  // learns that this directory is off a branch
  metadata.dir = plain;
  // plain is now remembered as off a branch too, after both of its runs failed.
  EXPECT_EQ(getGitPrompt(metadata), "");
  // The waiting wrapper comes in only now, so the first two prompts ran without delay and left
  // both directories marked.
  metadata.env["PATH"] = std::vector<std::string>{tmp / "waitbin"};
  for (const std::string& dir : {repo, plain}) {
    // The mark is cleared so each branch run waits for its own commit run.
    fs::remove(asked);
    metadata.dir = dir;
    EXPECT_EQ(getGitPrompt(metadata), dir == repo ? shortCommit : "");
  }
  // Two lines show that in both directories the commit run started while the branch run was still
  // going.
  EXPECT_EQ(testing::readFile(together), "yes\nyes\n");
  // Only the two prompts in plain log, one failed commit run each, exactly as when the runs happen
  // one after the other.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"git returned exit code 128", "git returned exit code 128"}));
  // Back on a branch: the branch wins over the commit started beside it.
  metadata.dir = repo;
  git({"checkout", "-q", "main"});
  fs::remove(asked);
  EXPECT_EQ(prompt(), (session::Prompt{kRepoDir, {"main", kGitColor, kTextColor}}));
  // The commit run started early is abandoned once the branch is found, adding no log line.
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(GitPromptTest, GitIsFoundOnlyOnTheSessionSearchPath) {
  // A git in the session directory would leave a mark if it ran.
  const std::string marker = tmp / "ran";
  tmp.write("repo/git", "#!/bin/sh\ntouch " + marker + "\necho refs/heads/impostor\n");
  fs::permissions(repo + "/git", fs::perms(0755));
  tmp.mkdir("emptybin");
  tmp.mkdir("dirbin/git");
  LogCapture log;
  // An empty search path, one without git and one whose git is a directory all give no git part
  // and no log line, since no git runs.
  for (const auto& path : {std::vector<std::string>{}, std::vector<std::string>{tmp / "emptybin"},
                           std::vector<std::string>{tmp / "dirbin"}}) {
    metadata.env["PATH"] = path;
    EXPECT_EQ(prompt(), session::Prompt{kRepoDir});
  }
  metadata.env.erase("PATH");
  EXPECT_EQ(prompt(), session::Prompt{kRepoDir});
  // The impostor never ran, so the session directory was never searched.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(log.lines().empty());
  // A directory named git is passed over for the next entry.
  metadata.env["PATH"] = std::vector<std::string>{tmp / "dirbin", gitDir};
  EXPECT_EQ(getGitPrompt(metadata), "main");
}

TEST_F(GitPromptTest, AProgramThatCannotStartIsLogged) {
  // findGit accepts this file, but it cannot be started, so the branch query fails to start and
  // the error path logs once.
  tmp.write("badbin/git", "not a program");
  metadata.env["PATH"] = std::vector<std::string>{tmp / "badbin"};
  LogCapture log;
  EXPECT_EQ(getGitPrompt(metadata), "");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("error getting Git prompt: ", 0), 0u) << log.lines()[0];
}

TEST_F(GitPromptTest, RemoteSessionShowsHostAndFullDirectoryWithoutGit) {
  session::TerminalMetadata remote;
  remote.hostname = "build-box";
  remote.dir = tmp / "repo";
  // A remote session runs no git and shows the remote directory in full, even under the home
  // directory.
  EXPECT_EQ(makePrompt(metadata, remote, tmp.path()),
            (session::Prompt{{"build-box", kHostColor, kTextColor},
                             {remote.dir, kDirColor, kTextColor}}));
}

TEST_F(GitPromptTest, UpdatePromptStoresTheResult) {
  session::TerminalSession session(metadata, {});
  session::Prompt expected{kRepoDir, {"main", kGitColor, kTextColor}};
  EXPECT_EQ(updatePrompt(session, tmp.path()), expected);
  EXPECT_EQ(session.currentPrompt(), expected);
}

TEST(DirPrompt, ReplacesALeadingHomeDirectoryText) {
  // A plain text prefix: /home/alice under /home/al becomes ~ice, while a match later in the path
  // or a directory shorter than home is left as is.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/home/al", "/home/al", "~"},
      {"/home/al/sub", "/home/al", "~/sub"},
      {"/home/alice", "/home/al", "~ice"},
      {"/srv/home/al", "/home/al", "/srv/home/al"},
      {"/home", "/home/al", "/home"},
  };
  for (const auto& [dir, home, out] : cases) {
    session::TerminalMetadata metadata;
    metadata.dir = dir;
    EXPECT_EQ(getDirPrompt(metadata, home), out) << dir;
  }
}

TEST(UnixRun, ReturnsOutputAndExitCode) {
  platform::SpawnOptions command;
  command.path = "/bin/sh";
  // Standard input is the null device, so read gets nothing and x is empty; standard error is
  // discarded and only standard output is captured.
  command.argv = {"sh", "-c", "read x; echo \"out:$x\"; echo err >&2; exit 3"};
  auto run = unixRun(command);
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(run->output, "out:\n");
  EXPECT_EQ(run->exitCode, 3);
  // A process ended by a signal reports -1, not a status.
  command.argv = {"sh", "-c", "kill -9 $$"};
  auto killed = unixRun(command);
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->exitCode, -1);
  // A program that cannot be started is an error, not an exit code.
  command.path = "/nonexistent/program";
  EXPECT_FALSE(unixRun(command).ok());
}

}  // namespace
}  // namespace murvel::prompt
