// Benchmarks of the streaming path and command round trips against the built daemon, each
// beside a baseline measured in the same run. Run it through bench/run (a private network
// namespace); it prints its figures and is never part of the test suite.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/daemon.h"
#include "e2e/terminal.h"
#include "platform/process.h"
#include "platform/pty.h"

using namespace murvel;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs argv in a pseudo-terminal and drains its output as fast as possible.
double ptyDrain(const std::vector<std::string>& argv, const std::string& dir = "/") {
  auto start = Clock::now();
  auto pty = platform::openPty();
  (void)platform::setPtySize(pty->controller, 20, 80);
  platform::SpawnOptions o;
  o.path = argv[0];
  o.argv = argv;
  o.dir = dir;
  o.stdinFd = o.stdoutFd = o.stderrFd = pty->child;
  o.controllingTerminal = true;
  auto pid = platform::spawn(o);
  close(pty->child);
  std::vector<char> buf(32768);
  while (read(pty->controller, buf.data(), buf.size()) > 0) {
  }
  close(pty->controller);
  (void)platform::waitFor(*pid);
  return secondsSince(start);
}

std::string daemonRSS(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return line.substr(6);
  }
  return "?";
}

void throughput(const std::string& label, const e2e::Line& line, const std::vector<std::string>& baseArgv,
                size_t output, size_t watchers) {
  e2e::Terminal term;
  std::vector<std::unique_ptr<e2e::Watcher>> ws;
  for (size_t i = 0; i < watchers; ++i) {
    ws.push_back(std::make_unique<e2e::Watcher>(term.termID));
    ws.back()->keepOnlyHeaders();
  }
  auto start = Clock::now();
  auto finish = term.runToFinish(*ws[0], line, 600000);
  double t = secondsSince(start);
  for (size_t i = 1; i < watchers; ++i) ws[i]->waitForType("cmdFinish", "", 600000);
  double all = secondsSince(start);
  double base = ptyDrain(baseArgv);
  if (!finish.is_object()) printf("%s: no cmdFinish\n", label.c_str());
  size_t bytes = ws[0]->bytesReceived();
  printf("%-28s watchers=%-3zu time=%7.3fs (all %7.3fs) baseline=%6.3fs ratio=%5.2f  output=%zu B  received=%zu B (%.2fx)  messages=%zu\n",
         label.c_str(), watchers, t, all, base, t / base, output, bytes, output ? double(bytes) / output : 0.0,
         ws[0]->count());
  fflush(stdout);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

void roundTrip(e2e::Daemon& daemon, const std::string& label, const std::string& dir, int runs) {
  e2e::Terminal term;
  e2e::Watcher watcher(term.termID);
  term.runToFinish(watcher, {"cd " + dir, {"cd", dir}});
  std::vector<double> times, base;
  e2e::KeepAliveClient client;
  for (int i = 0; i < runs; ++i) {
    const std::string execID = term.nextExecID;
    nlohmann::json body = {{"termID", term.termID}, {"execID", execID}, {"cmd", "true"},
                           {"parsedCmd", {{"env", nlohmann::json::object()}, {"argv", {"true"}}}}};
    auto start = Clock::now();
    client.post("/1/run", body.dump());
    auto finish = watcher.waitForType("cmdFinish", execID);
    times.push_back(secondsSince(start) * 1000);
    term.nextExecID = finish["nextExecID"];
  }
  std::string hostDir = daemon.hostPath(dir);
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    ptyDrain({"/usr/bin/true"});
    platform::SpawnOptions git;
    git.path = "/usr/bin/git";
    git.argv = {"git", "symbolic-ref", "HEAD"};
    git.dir = hostDir;
    auto r = platform::runCaptured(git);
    if (r && r->exitCode != 0) {
      git.argv = {"git", "rev-parse", "--short", "HEAD"};
      (void)platform::runCaptured(git);
    }
    base.push_back(secondsSince(start) * 1000);
  }
  printf("%-28s median=%6.2fms p99=%6.2fms  baseline median=%6.2fms p99=%6.2fms  ratio=%4.2f\n", label.c_str(),
         median(times), p99(times), median(base), p99(base), median(times) / median(base));
  fflush(stdout);
}

void scale(int sessions) {
  std::vector<std::unique_ptr<e2e::Terminal>> terms;
  std::vector<std::unique_ptr<e2e::Watcher>> watchers;
  for (int i = 0; i < sessions; ++i) {
    terms.push_back(std::make_unique<e2e::Terminal>());
    watchers.push_back(std::make_unique<e2e::Watcher>(terms.back()->termID));
  }
  auto start = Clock::now();
  std::vector<std::thread> threads;
  std::vector<std::string> execIDs(sessions);
  for (int i = 0; i < sessions; ++i) {
    execIDs[i] = terms[i]->nextExecID;
    threads.emplace_back([&, i] { terms[i]->run({"echo " + std::to_string(i), {"echo", std::to_string(i)}}); });
  }
  for (auto& t : threads) t.join();
  int complete = 0;
  for (int i = 0; i < sessions; ++i) {
    auto f = watchers[i]->waitForType("cmdFinish", execIDs[i], 60000);
    if (f.is_object() && f["prev"]["output"] == std::to_string(i) + "\r\n") ++complete;
  }
  printf("%-28s sessions=%d complete=%d time=%.3fs\n", "concurrent short commands", sessions, complete,
         secondsSince(start));
  fflush(stdout);
}

// `yes` for ten seconds, then Control-C through /1/rawInput: the daemon must stay responsive
// and the program stop at once.
void interrupt(pid_t daemonPid) {
  e2e::Terminal term;
  e2e::Watcher watcher(term.termID);
  watcher.keepOnlyHeaders();
  const std::string execID = term.nextExecID;
  term.run({"yes", {"yes"}});
  std::vector<double> pings;
  auto start = Clock::now();
  while (secondsSince(start) < 10) {
    auto t = Clock::now();
    e2e::request("GET", "/ping");
    pings.push_back(secondsSince(t) * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto stop = Clock::now();
  e2e::postJSON("/1/rawInput", {{"termID", term.termID}, {"execID", execID}, {"input", "\x03"}});
  auto finish = watcher.waitForType("cmdFinish", execID, 120000);
  printf("%-28s ping median=%.2fms max=%.2fms  Control-C to cmdFinish=%.3fs  received=%zu B  RSS=%s\n",
         "yes, then Control-C", median(pings), *std::max_element(pings.begin(), pings.end()), secondsSince(stop),
         watcher.bytesReceived(), daemonRSS(daemonPid).c_str());
  if (!finish.is_object()) printf("yes: no cmdFinish\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  e2e::DaemonOptions options;
  options.systemFiles["/etc/environment"] = "PATH=\"/usr/local/bin:/usr/bin:/bin\"\n";
  e2e::Daemon daemon(options);
  printf("daemon RSS idle: %s\n", daemonRSS(daemon.pid()).c_str());
  const std::string bigFile = daemon.hostHome() + "/big.log";
  {
    std::ofstream out(bigFile);
    std::string line = "2026-12-15 12:00:00 INFO the quick brown fox jumps over the lazy dog 0123456789\n";
    for (size_t written = 0; written < 50u << 20; written += line.size()) out << line;
  }
  if (only.empty() || only == "scale") {
    scale(200);
    for (int i = 0; i < 1000; ++i) e2e::Terminal();
    printf("daemon RSS after 1,000 more idle sessions: %s\n", daemonRSS(daemon.pid()).c_str());
  }
  if (only.empty() || only == "throughput") {
    // Output sizes as the terminal delivers them (each line feed becomes CR LF).
    const size_t seqOutput = 6888896 + 1000000;
    const size_t catOutput = std::filesystem::file_size(bigFile) / 80 * 81;
    e2e::Line seq{"seq 1 1000000", {"seq", "1", "1000000"}};
    e2e::Line cat{"cat big.log", {"cat", "big.log"}};
    for (size_t watchers : {1, 10}) {
      throughput("seq 1 1000000", seq, {"/usr/bin/seq", "1", "1000000"}, seqOutput, watchers);
      throughput("cat 50 MB", cat, {"/usr/bin/cat", bigFile}, catOutput, watchers);
    }
    printf("daemon RSS after throughput: %s\n", daemonRSS(daemon.pid()).c_str());
  }
  if (only.empty() || only == "interrupt") interrupt(daemon.pid());
  if (only.empty() || only == "roundtrip") {
    std::filesystem::create_directories(daemon.hostHome() + "/repo");
    (void)std::system(("cd " + daemon.hostHome() + "/repo && git init -q -b main && git -c user.email=a@b -c user.name=a commit -q --allow-empty -m x").c_str());
    std::filesystem::create_directories(daemon.hostHome() + "/plain");
    roundTrip(daemon, "true outside a repository", daemon.home() + "/plain", 200);
    roundTrip(daemon, "true inside a repository", daemon.home() + "/repo", 200);
  }
  return 0;
}
