/*
 * Puts a daemon build on a remote host under .murvel/bin, named by its content, so a file already
 * there with that name holds the same bytes. installBuild first creates the directory with mode
 * 700 and asks whether the target is executable, returning false when it is. Otherwise it copies
 * with scp to a hidden partial name and removes that on failure; then it makes the copy executable
 * and moves it into place, returning true. The paths are relative, so they resolve from the
 * directory ssh starts the remote command in.
 */
#include "remote/install.h"

#include <fmt/format.h>

#include "platform/random.h"
#include "remote/children.h"

namespace murvel::remote {
namespace {

using namespace std::chrono_literals;

// Each shell step gets 60 s; the copy gets 10 minutes.
constexpr auto kShortStep = 60s;
constexpr auto kCopyLimit = 10min;
constexpr const char* kBinDir = ".murvel/bin";

std::string trim(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  size_t start = s.find_first_not_of(ws);
  if (start == std::string::npos) return {};
  return s.substr(start, s.find_last_not_of(ws) - start + 1);
}

// Runs a command line of the remote user's shell; its standard output when it exits with 0.
Result<std::string> remoteShell(const std::string& host, const std::string& script, std::chrono::milliseconds limit) {
  auto run = runLimited(sshArgv(host, {}, {script}), limit);
  if (!run) return run.error();
  if (run->exitCode != 0) return Error(fmt::format("ssh exited with code {}", run->exitCode));
  // Trimmed so that "present\n" compares equal to "present".
  return trim(run->output);
}

std::string partialName(const std::string& contentName) {
  unsigned char bytes[6];
  std::string suffix;
  if (!platform::fillRandom(bytes, sizeof bytes)) {
    for (unsigned char b : bytes) suffix += fmt::format("{:02x}", b);
  }
  // A hidden name beside the target, so a half-done copy never carries the name the presence check
  // tests.
  return fmt::format("{}/.{}.partial-{}", kBinDir, contentName, suffix);
}

}  // namespace

std::string remoteBuildPath(const std::string& contentName) { return fmt::format("{}/{}", kBinDir, contentName); }

Result<bool> installBuild(const std::string& host, const std::string& localPath, const std::string& contentName) {
  // Quoted once here and used in both commands below; kBinDir is a constant and goes in unquoted.
  const std::string target = shellQuote(remoteBuildPath(contentName));
  auto found = remoteShell(host,
                           fmt::format("mkdir -p {0} && chmod 700 {0} && if test -x {1}; then echo present; "
                                       "else echo absent; fi",
                                       kBinDir, target),
                           kShortStep);
  if (!found) return prependError(found.error(), "preparing ~/" + std::string(kBinDir));
  if (*found == "present") return false;
  const std::string partial = partialName(contentName);
  auto copied = runLimited(scpArgv(localPath, host, partial), kCopyLimit);
  if (!copied || copied->exitCode != 0) {
    // A partial copy is useless; leave nothing behind if the host still answers.
    (void)remoteShell(host, "rm -f " + shellQuote(partial), kShortStep);
    // The cleanup's own result is ignored; the copy's failure is what gets reported.
    if (!copied) return copied.error();
    return Error(fmt::format("scp exited with code {}", copied->exitCode));
  }
  // chmod comes before mv, so the target name only appears on a copy that is already executable.
  auto placed = remoteShell(host, fmt::format("chmod 700 {0} && mv -f {0} {1}", shellQuote(partial), target), kShortStep);
  if (!placed) return prependError(placed.error(), "moving the copy into place");
  return true;
}

}  // namespace murvel::remote
