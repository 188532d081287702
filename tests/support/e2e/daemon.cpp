/*
 * Runs the built murveld in a child process under `unshare --mount`, where a shell script
 * bind-mounts the daemon's folder, the temp home over the account's home and any given system
 * files, then execs the daemon. Everything the run produces, captured stdout and stderr included,
 * lives under root_, and hostPath maps daemon-side paths back into it. stop kills with SIGKILL and
 * reaps through waitExit, which caches the exit status; the destructor stops and then removes
 * root_.
 */
#include "e2e/daemon.h"

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e/built_paths.h"
#include "e2e/http_client.h"

namespace murvel::e2e {
namespace fs = std::filesystem;

namespace {

std::string accountHome() {
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "/root";
}

// Single-quotes for sh, turning each ' into '\'' (close, escaped quote, reopen): it's becomes
// 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A daemon not yet listening gives status 0, so polling goes on every 20 ms until the deadline.
bool waitForPing(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    auto res = request("GET", "/ping");
    if (res.status == 200 && res.body == "pong") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Daemon::Daemon(DaemonOptions options) {
  char tmpl[] = "/tmp/murvel-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  hostHome_ = root_ + "/home";
  daemonHome_ = accountHome();
  fs::create_directories(hostHome_);
  for (const auto& [rel, content] : options.homeFiles) writeFile(hostHome_ + "/" + rel, content);
  for (const auto& [rel, mode] : options.homeModes) fs::permissions(hostHome_ + "/" + rel, fs::perms(mode));

  // MURVELD picks another build, so benchmarks can compare two in one run.
  const fs::path daemonPath = getenv("MURVELD") != nullptr ? getenv("MURVELD") : kMurveldPath;
  // The daemon's folder is seen through a path outside the home, since a checkout under the home
  // would vanish behind the throwaway one; the daemon still finds its remote builds beside itself.
  const std::string binDir = root_ + "/bin";
  fs::create_directories(binDir);
  // The mounts run inside the new namespace, so the host's view is untouched; the && chain stops
  // at the first failing step, so the daemon never starts with a partial view.
  std::string script = "mount --bind " + shellQuote(fs::absolute(daemonPath).parent_path()) + " " +
                       shellQuote(binDir) + " && mount --bind " + shellQuote(hostHome_) + " " +
                       shellQuote(daemonHome_);
  int n = 0;
  for (const auto& [target, content] : options.systemFiles) {
    std::string source = root_ + "/system" + std::to_string(n++);
    writeFile(source, content);
    script += " && mount --bind " + shellQuote(source) + " " + shellQuote(target);
  }
  for (const auto& [name, value] : options.env) script += " && export " + name + "=" + shellQuote(value);
  // exec replaces the shell with the daemon, so the signal sent by stop reaches the daemon itself.
  script += " && cd / && exec " + shellQuote(binDir + "/" + daemonPath.filename().string());
  std::string out = root_ + "/stdout", err = root_ + "/stderr";
  pid_ = fork();
  if (pid_ == 0) {
    // Runs only in the child: the streams go to root_'s files, and the limit applies to the child
    // and to what it execs.
    freopen(out.c_str(), "w", stdout);
    freopen(err.c_str(), "w", stderr);
    if (options.openFileLimit > 0) {
      const rlimit limit{options.openFileLimit, options.openFileLimit};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    execlp("unshare", "unshare", "--mount", "--", "sh", "-c", script.c_str(), (char*)nullptr);
    // Reached only when execlp fails; _exit skips the parent's atexit handlers and stdio flushing
    // in the child.
    _exit(127);
  }
  if (options.waitUntilServing && !waitForPing(10000)) {
    throw std::runtime_error("murveld did not answer /ping; stderr: " + stderrText());
  }
}

Daemon::~Daemon() {
  stop();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string Daemon::hostPath(const std::string& daemonPath) const {
  // A starts-with test: with daemonHome_ "/root", "/root/.murvel/a" maps to hostHome_ +
  // "/.murvel/a"; other paths come back unchanged.
  if (daemonPath.rfind(daemonHome_, 0) == 0) return hostHome_ + daemonPath.substr(daemonHome_.size());
  return daemonPath;
}

int Daemon::waitExit(int timeoutMs) {
  // pid_ below zero means the process was already reaped, so the cached status is returned; death
  // by signal is reported as 128 plus the signal, so SIGKILL gives 137.
  if (pid_ < 0) return exitStatus_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool Daemon::running() { return pid_ > 0 && waitExit(0) == -1; }

void Daemon::stop() {
  // Covers both a never-forked and an already-reaped process.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitExit(5000);
  // Give the port back before the next daemon binds it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string Daemon::stdoutText() const { return readFile(root_ + "/stdout"); }
std::string Daemon::stderrText() const { return readFile(root_ + "/stderr"); }

std::string Daemon::logText() const {
  std::error_code ec;
  // The error code makes a missing ~/.murvel give an empty string instead of throwing.
  for (const auto& entry : fs::directory_iterator(hostHome_ + "/.murvel", ec)) {
    if (entry.path().extension() == ".log") return readFile(entry.path());
  }
  return {};
}

bool Daemon::waitForLog(const std::string& fragment, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The do-while checks at least once, even with a zero timeout.
  do {
    if (logText().find(fragment) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace murvel::e2e
