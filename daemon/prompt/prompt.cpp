#include "prompt/prompt.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "core/log.h"

namespace murvel::prompt {
namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  size_t start = s.find_first_not_of(ws);
  if (start == std::string::npos) return {};
  return s.substr(start, s.find_last_not_of(ws) - start + 1);
}

// The first "git" on the session's search path that is not a directory.
std::optional<std::string> findGit(const session::TerminalMetadata& metadata) {
  for (const auto& dir : metadata.envList("PATH")) {
    std::string candidate = dir.empty() ? "git" : dir + "/git";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

platform::SpawnOptions gitCommand(const std::string& git, const std::string& dir, std::vector<std::string> args) {
  platform::SpawnOptions command;
  command.path = git;
  command.argv = {git};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.dir = dir;
  return command;
}

const std::vector<std::string> kBranchArgs{"symbolic-ref", "HEAD"};
const std::vector<std::string> kCommitArgs{"rev-parse", "--short", "HEAD"};

// Directories whose last prompt was off a branch (outside a repository, or a detached head).
// There the commit is asked for at the same time as the branch, since it will most likely be
// needed again; elsewhere it is asked for only once the branch is known to be missing, so the
// common case runs one git. Only which runs start together is remembered, never an answer.
class OffBranchDirs {
 public:
  bool contains(const std::string& dir) const {
    std::lock_guard lock(mutex_);
    return std::find(dirs_.begin(), dirs_.end(), dir) != dirs_.end();
  }

  void set(const std::string& dir, bool offBranch) {
    std::lock_guard lock(mutex_);
    auto it = std::find(dirs_.begin(), dirs_.end(), dir);
    if (!offBranch) {
      if (it != dirs_.end()) dirs_.erase(it);
      return;
    }
    if (it != dirs_.end()) return;
    if (dirs_.size() == kKept) dirs_.pop_front();
    dirs_.push_back(dir);
  }

 private:
  static constexpr size_t kKept = 64;
  mutable std::mutex mutex_;
  std::deque<std::string> dirs_;
};

OffBranchDirs offBranchDirs;

// The commit's run: the one started beside the branch's, or a run of its own now.
Result<platform::CapturedRun> commitRun(const std::string& git, const std::string& dir,
                                        std::optional<Result<platform::CapturedChild>> early) {
  if (!early) return unixRun(gitCommand(git, dir, kCommitArgs));
  if (!*early) return early->error();
  return platform::finishCaptured(**early);
}

void abandon(std::optional<Result<platform::CapturedChild>>& early) {
  if (early && *early) platform::abandonCaptured(**early);
}

}  // namespace

Result<platform::CapturedRun> unixRun(const platform::SpawnOptions& command) {
  return platform::runCaptured(command);
}

std::string getDirPrompt(const session::TerminalMetadata& metadata, const std::string& homeDir) {
  const std::string& dir = metadata.dir;
  if (dir.rfind(homeDir, 0) == 0) return "~" + dir.substr(homeDir.size());
  return dir;
}

std::string getGitPrompt(const session::TerminalMetadata& metadata) {
  auto git = findGit(metadata);
  if (!git) return {};
  const std::string& dir = metadata.dir;
  auto branchChild = platform::startCaptured(gitCommand(*git, dir, kBranchArgs));
  std::optional<Result<platform::CapturedChild>> early;
  if (branchChild && offBranchDirs.contains(dir)) early = platform::startCaptured(gitCommand(*git, dir, kCommitArgs));
  auto branch = branchChild ? platform::finishCaptured(*branchChild) : Result<platform::CapturedRun>(branchChild.error());
  if (!branch) {
    abandon(early);
    log::printf("error getting Git prompt: {}", branch.error().text());
    return {};
  }
  offBranchDirs.set(dir, branch->exitCode != 0);
  if (branch->exitCode == 0) {
    abandon(early);
    std::string ref = trim(branch->output);
    const std::string heads = "refs/heads/";
    return ref.rfind(heads, 0) == 0 ? ref.substr(heads.size()) : ref;
  }
  auto commit = commitRun(*git, dir, std::move(early));
  if (!commit) {
    log::printf("error getting Git prompt: {}", commit.error().text());
    return {};
  }
  if (commit->exitCode == 0) return trim(commit->output);
  log::printf("git returned exit code {}", commit->exitCode);
  return {};
}

session::Prompt makePrompt(const session::TerminalMetadata& metadata,
                           const std::optional<session::TerminalMetadata>& remoteMeta,
                           const std::string& homeDir) {
  if (remoteMeta) {
    return {{remoteMeta->hostname, kHostColor, kTextColor}, {remoteMeta->dir, kDirColor, kTextColor}};
  }
  session::Prompt prompt{{getDirPrompt(metadata, homeDir), kDirColor, kTextColor}};
  std::string git = getGitPrompt(metadata);
  if (!git.empty()) prompt.push_back({git, kGitColor, kTextColor});
  return prompt;
}

session::Prompt updatePrompt(session::TerminalSession& session, const std::string& homeDir) {
  session::Prompt prompt = makePrompt(session.metadata(), session.remoteMetadata(), homeDir);
  session.setPrompt(prompt);
  return prompt;
}

}  // namespace murvel::prompt
