#include "prompt/prompt.h"

#include <sys/stat.h>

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

Result<platform::CapturedRun> runGit(const std::string& git, const std::string& dir,
                                     std::vector<std::string> args) {
  platform::SpawnOptions command;
  command.path = git;
  command.argv = {git};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.dir = dir;
  return unixRun(command);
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
  // The commit is asked for only off a branch: a second git at the same time costs a thread and
  // competes for the processor with the first, which is the common case's whole wait.
  auto branch = runGit(*git, metadata.dir, {"symbolic-ref", "HEAD"});
  if (!branch) {
    log::printf("error getting Git prompt: {}", branch.error().text());
    return {};
  }
  if (branch->exitCode == 0) {
    std::string ref = trim(branch->output);
    const std::string heads = "refs/heads/";
    return ref.rfind(heads, 0) == 0 ? ref.substr(heads.size()) : ref;
  }
  auto commit = runGit(*git, metadata.dir, {"rev-parse", "--short", "HEAD"});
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
