// Benchmarks of the streaming path and command round trips against the built daemon, each
// beside a baseline measured in the same run. Run it through bench/run (a private network
// namespace); it prints its figures and is never part of the test suite.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/daemon.h"
#include "peer.h"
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

// A line of /proc/PID/status ("VmRSS", "RssAnon", ...), without its name.
std::string statusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  }
  return "?";
}

std::string daemonRSS(pid_t pid) { return statusField(pid, "VmRSS"); }

// Processor seconds a process has used in all its threads (not its children): on a busy machine
// a steadier measure of the work than the time taken.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t daemonPid = 0;
pid_t peerPid = 0;

struct Workload {
  std::string label;
  e2e::Line line;                    // as murveld runs it
  std::vector<std::string> drainArgv;  // the same program for the raw pty drain
  std::string shellLine;             // as the peer's bash runs it
  size_t output;                     // bytes as the terminal delivers them
};

// The longest wait between two updates of a running program: an update held back that long.
double longestGapMs(const e2e::Watcher& watcher) {
  const auto messages = watcher.messages();
  const auto arrivals = watcher.arrivals();
  double longest = 0;
  std::optional<Clock::time_point> last;
  for (size_t i = 0; i < messages.size() && i < arrivals.size(); ++i) {
    if (messages[i].value("type", "") != "cmdUpdate") continue;
    if (last) longest = std::max(longest, std::chrono::duration<double, std::milli>(arrivals[i] - *last).count());
    last = arrivals[i];
  }
  return longest;
}

// Seconds to the last watcher's cmdFinish. Lean watchers (as the web client is) get each piece
// of output once; the others get the whole output again in every update.
double throughput(const Workload& w, size_t watchers, bool lean) {
  const double cpuBefore = cpuSeconds(daemonPid);
  e2e::Terminal term;
  std::vector<std::unique_ptr<e2e::Watcher>> ws;
  for (size_t i = 0; i < watchers; ++i) {
    ws.push_back(std::make_unique<e2e::Watcher>(term.termID + (lean ? "&lean=1" : "")));
    ws.back()->keepOnlyHeaders();
  }
  auto start = Clock::now();
  auto finish = term.runToFinish(*ws[0], w.line, 600000);
  double t = secondsSince(start);
  for (size_t i = 1; i < watchers; ++i) ws[i]->waitForType("cmdFinish", "", 600000);
  double all = secondsSince(start);
  const double cpu = cpuSeconds(daemonPid) - cpuBefore;
  double base = ptyDrain(w.drainArgv);
  if (!finish.is_object()) printf("%s: no cmdFinish\n", w.label.c_str());
  size_t bytes = ws[0]->bytesReceived();
  printf("%-28s %s watchers=%-3zu time=%7.3fs (all %7.3fs) baseline=%6.3fs ratio=%5.2f  output=%zu B  received=%zu B (%.2fx)  messages=%zu  longest gap=%.0fms  daemon cpu=%.3fs\n",
         w.label.c_str(), lean ? "lean" : "full", watchers, t, all, base, all / base, w.output, bytes, w.output ? double(bytes) / w.output : 0.0,
         ws[0]->count(), longestGapMs(*ws[0]), cpu);
  fflush(stdout);
  return all;
}

// The same workload in the peer, beside murveld's time.
void againstPeer(const Workload& w, size_t watchers, double murvel) {
  const double cpuBefore = cpuSeconds(peerPid);
  auto r = peer::run(w.shellLine, watchers);
  const double cpu = cpuSeconds(peerPid) - cpuBefore;
  if (r.all < 0) {
    printf("%-28s watchers=%-3zu peer: no end marker\n", w.label.c_str(), watchers);
    return;
  }
  printf("%-28s watchers=%-3zu peer time=%7.3fs (all %7.3fs) received=%zu B (%.2fx)  murveld/peer=%5.2f  peer cpu=%.3fs\n",
         w.label.c_str(), watchers, r.first, r.all, r.bytes, w.output ? double(r.bytes) / w.output : 0.0,
         murvel / r.all, cpu);
  fflush(stdout);
}

size_t countOf(const std::string& text, const std::string& fragment) {
  size_t count = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// The pty start of true plus the prompt's git runs in dir, as the prompt makes them.
double roundTripBaseline(const std::string& hostDir) {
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
  return secondsSince(start) * 1000;
}

// Processor time in ms: the daemon's own and that of its children it has waited for (from
// /proc, in clock ticks), and this process's waited-for children (the baselines' programs).
struct ProcessorTime {
  double daemon = 0, daemonChildren = 0, baselineChildren = 0;
};

ProcessorTime processorTime(pid_t daemonPid) {
  ProcessorTime t;
  std::ifstream in("/proc/" + std::to_string(daemonPid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
  const double tick = 1000.0 / sysconf(_SC_CLK_TCK);
  // After the name: state is the 1st field, utime the 12th, stime, cutime, cstime.
  if (f.size() > 14) {
    t.daemon = (std::stod(f[11]) + std::stod(f[12])) * tick;
    t.daemonChildren = (std::stod(f[13]) + std::stod(f[14])) * tick;
  }
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  auto ms = [](const timeval& v) { return v.tv_sec * 1000.0 + v.tv_usec / 1000.0; };
  t.baselineChildren = ms(children.ru_utime) + ms(children.ru_stime);
  return t;
}

// Each run of true is followed by a run of its baseline, so the load of a shared machine weighs
// on both alike. Processor times per run tell what the daemon adds where wall times are noisy.
void roundTrip(e2e::Daemon& daemon, const std::string& label, const std::string& dir, int runs) {
  e2e::Terminal term;
  e2e::Watcher watcher(term.termID);
  term.runToFinish(watcher, {"cd " + dir, {"cd", dir}});
  std::vector<double> times, base;
  e2e::KeepAliveClient client;
  const std::string hostDir = daemon.hostPath(dir);
  const ProcessorTime before = processorTime(daemon.pid());
  for (int i = 0; i < runs; ++i) {
    const std::string execID = term.nextExecID;
    nlohmann::json body = {{"termID", term.termID}, {"execID", execID}, {"cmd", "true"},
                           {"parsedCmd", {{"env", nlohmann::json::object()}, {"argv", {"true"}}}}};
    auto start = Clock::now();
    client.post("/1/run", body.dump());
    auto finish = watcher.waitForType("cmdFinish", execID);
    times.push_back(secondsSince(start) * 1000);
    term.nextExecID = finish["nextExecID"];
    base.push_back(roundTripBaseline(hostDir));
  }
  const ProcessorTime after = processorTime(daemon.pid());
  printf("%-28s median=%6.2fms p99=%6.2fms  baseline median=%6.2fms p99=%6.2fms  ratio=%4.2f\n", label.c_str(),
         median(times), p99(times), median(base), p99(base), median(times) / median(base));
  printf("%-28s processor per run: daemon %.2fms, its programs %.2fms, the baseline's programs %.2fms\n", "",
         (after.daemon - before.daemon) / runs, (after.daemonChildren - before.daemonChildren) / runs,
         (after.baselineChildren - before.baselineChildren) / runs);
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

// `yes` for twenty seconds, then Control-C through /1/rawInput: the daemon must stay responsive
// and the program stop at once.
void interrupt(pid_t daemonPid) {
  e2e::Terminal term;
  e2e::Watcher watcher(term.termID);
  watcher.keepOnlyHeaders();
  const std::string execID = term.nextExecID;
  term.run({"yes", {"yes"}});
  std::vector<double> pings;
  auto start = Clock::now();
  while (secondsSince(start) < 20) {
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

// A watcher that completes the handshake and never reads; with `chatty` it keeps sending small
// frames, as a page that runs but no longer reads does.
class StalledWatcher {
 public:
  StalledWatcher(const std::string& termID, bool chatty) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(6624);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const std::string request = "GET /1/connect?termID=" + termID +
                                " HTTP/1.1\r\nHost: 127.0.0.1:6624\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    (void)!write(fd_, request.data(), request.size());
    std::string answer;
    char c;
    while (answer.find("\r\n\r\n") == std::string::npos && read(fd_, &c, 1) == 1) answer += c;
    if (chatty) {
      sender_ = std::thread([this] {
        // A masked text frame "hi", as a browser sends it.
        const unsigned char frame[] = {0x81, 0x82, 1, 2, 3, 4, 'h' ^ 1, 'i' ^ 2};
        while (!stop_) {
          if (send(fd_, frame, sizeof frame, MSG_NOSIGNAL) < 0) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
    }
  }
  ~StalledWatcher() {
    stop_ = true;
    if (sender_.joinable()) sender_.join();
    close(fd_);
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

// seq 1 1000000 to a healthy watcher, alone and beside a watcher that never reads: the healthy
// one must not slow down, and the stalled one must be given up.
void stalled(e2e::Daemon& daemon) {
  e2e::Line seq{"seq 1 1000000", {"seq", "1", "1000000"}};
  auto timeWith = [&](int kind) {
    e2e::Terminal term;
    e2e::Watcher healthy(term.termID);
    healthy.keepOnlyHeaders();
    std::unique_ptr<StalledWatcher> stalledOne;
    if (kind > 0) stalledOne = std::make_unique<StalledWatcher>(term.termID, kind == 2);
    const std::string marker = "closing watcher: not reading";
    const size_t before = countOf(daemon.logText(), marker);
    auto start = Clock::now();
    auto finish = term.runToFinish(healthy, seq, 600000);
    double t = secondsSince(start);
    double closedAfter = -1;
    while (kind > 0 && secondsSince(start) < 60) {
      if (countOf(daemon.logText(), marker) > before) {
        closedAfter = secondsSince(start);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!finish.is_object()) printf("stalled: no cmdFinish\n");
    return std::pair{t, closedAfter};
  };
  auto [alone, unused] = timeWith(0);
  auto [silent, silentClosed] = timeWith(1);
  auto [chatty, chattyClosed] = timeWith(2);
  printf("%-28s alone=%.3fs  beside a silent stalled watcher=%.3fs (ratio %.2f, closed after %.1fs)  "
         "beside one that sends but never reads=%.3fs (ratio %.2f, closed after %.1fs)\n",
         "seq 1 1000000, stalled peer", alone, silent, silent / alone, silentClosed, chatty, chatty / alone,
         chattyClosed);
  fflush(stdout);
}

// 20 sessions each printing 50 MB at once, after `yes` for 30 s: RSS while they live and after
// they exit.
size_t kilobytes(const std::string& rss) { return std::stoul(rss); }

// What an execution holds while it runs: the program prints `output` bytes (as the terminal
// delivers them) and then sleeps; once the daemon has been idle for a second, its growth in
// resident anonymous memory (the daemon's data, not code paged in) is compared with the output.
void runningExecution(e2e::Daemon& daemon, const std::string& label, const std::string& shellLine, size_t output, bool lean) {
  e2e::Terminal term;
  e2e::Watcher watcher(term.termID + (lean ? "&lean=1" : ""));
  watcher.keepOnlyHeaders();
  term.runToFinish(watcher, {"true", {"true"}});  // the session's threads and buffers exist
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t before = kilobytes(statusField(daemon.pid(), "RssAnon"));
  const std::string execID = term.nextExecID;
  term.run({shellLine, {"sh", "-c", shellLine}});
  double cpu = cpuSeconds(daemon.pid());
  for (int quiet = 0; quiet < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double now = cpuSeconds(daemon.pid());
    quiet = now == cpu ? quiet + 1 : 0;
    cpu = now;
  }
  const size_t held = kilobytes(statusField(daemon.pid(), "RssAnon")) - before;
  printf("running %-24s %s watcher: holds %zu kB for %zu kB of output (%.2fx)\n", label.c_str(), lean ? "lean" : "full",
         held, output / 1024, double(held) * 1024 / double(output));
  e2e::postJSON("/1/rawInput", {{"termID", term.termID}, {"execID", execID}, {"input", "\x03"}});
  term.nextExecID = watcher.waitForType("cmdFinish", execID, 60000).value("nextExecID", "");
  term.runToFinish(watcher, {"exit", {"exit"}});  // what follows measures memory given back
}

void runningExecutions(e2e::Daemon& daemon) {
  {
    // seq 1 1300000 and 12 MB of log lines, both below the scrollback limit; lines end in CR LF.
    size_t seqBytes = 0;
    for (size_t n = 1; n <= 1300000; ++n) seqBytes += std::to_string(n).size() + 2;
    const size_t logBytes = 12000000 + 12000000 / 81;
    for (bool lean : {true, false}) {
      runningExecution(daemon, "seq 1 1300000", "seq 1 1300000; sleep 60", seqBytes, lean);
      runningExecution(daemon, "12 MB of log lines", "head -c 12000000 big.log; sleep 60", logBytes, lean);
    }
  }
}

void memory(e2e::Daemon& daemon, const std::string& idle) {
  {
    e2e::Terminal term;
    e2e::Watcher watcher(term.termID);
    watcher.keepOnlyHeaders();
    const std::string execID = term.nextExecID;
    term.run({"yes", {"yes"}});
    std::this_thread::sleep_for(std::chrono::seconds(30));
    e2e::postJSON("/1/rawInput", {{"termID", term.termID}, {"execID", execID}, {"input", "\x03"}});
    term.nextExecID = watcher.waitForType("cmdFinish", execID, 120000).value("nextExecID", "");
    printf("after yes for 30 s: RSS %s\n", daemonRSS(daemon.pid()).c_str());
    term.runToFinish(watcher, {"exit", {"exit"}});
  }
  std::vector<std::unique_ptr<e2e::Terminal>> terms;
  std::vector<std::unique_ptr<e2e::Watcher>> watchers;
  std::vector<std::string> execIDs;
  for (int i = 0; i < 20; ++i) {
    terms.push_back(std::make_unique<e2e::Terminal>());
    watchers.push_back(std::make_unique<e2e::Watcher>(terms.back()->termID));
    watchers.back()->keepOnlyHeaders();
    execIDs.push_back(terms.back()->nextExecID);
  }
  for (auto& term : terms) term->run({"cat big.log", {"cat", "big.log"}});
  size_t peakKB = 0;
  for (int i = 0; i < 20; ++i) {
    while (!watchers[i]->waitForType("cmdFinish", execIDs[i], 200).is_object()) {
      peakKB = std::max(peakKB, std::stoul(daemonRSS(daemon.pid())));
    }
  }
  printf("20 sessions x 50 MB: peak RSS %zu kB while they ran, %s after\n", peakKB, daemonRSS(daemon.pid()).c_str());
  for (int i = 0; i < 20; ++i) {
    const std::string execID = terms[i]->nextExecID = watchers[i]->waitForType("cmdFinish", execIDs[i])["nextExecID"];
    terms[i]->run({"exit", {"exit"}}, execID);
    watchers[i]->waitForType("exitSession", execID, 10000);
  }
  watchers.clear();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  printf("after those sessions exit: RSS %s (idle was %s)\n", daemonRSS(daemon.pid()).c_str(), idle.c_str());
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as soon as it is measured
  e2e::DaemonOptions options;
  options.systemFiles["/etc/environment"] = "PATH=\"/usr/local/bin:/usr/bin:/bin\"\n";
  e2e::Daemon daemon(options);
  daemonPid = daemon.pid();
  const std::string idle = daemonRSS(daemon.pid());
  printf("daemon RSS idle: %s\n", idle.c_str());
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
  // "bytes": what one watcher receives from seq and from the program that writes in bursts.
  if (only.empty() || only == "throughput" || only == "bytes" || only == "peer") {
    const bool bytesOnly = only == "bytes";
    // Output sizes as the terminal delivers them (each line feed becomes CR LF).
    const std::string randomFile = daemon.hostHome() + "/random.bin";
    (void)std::system(("head -c 15728640 /dev/urandom > " + randomFile).c_str());
    const size_t base64Chars = 15728640 / 3 * 4;
    // A program that writes 20 MB in bursts of 4 KB (64 lines), 2 ms apart.
    const std::string bursts = daemon.hostHome() + "/bursts.py";
    std::ofstream(bursts) << "import os, time\nfor i in range(5120):\n    os.write(1, (b'x' * 63 + b'\\n') * 64)\n"
                             "    time.sleep(0.002)\n";
    const std::vector<Workload> workloads = {
        {"seq 1 1000000", {"seq 1 1000000", {"seq", "1", "1000000"}}, {"/usr/bin/seq", "1", "1000000"},
         "seq 1 1000000", 6888896 + 1000000},
        {"cat 50 MB", {"cat big.log", {"cat", "big.log"}}, {"/usr/bin/cat", bigFile}, "cat " + bigFile,
         std::filesystem::file_size(bigFile) / 80 * 81},
        {"base64 of 15 MB", {"base64 random.bin", {"base64", "random.bin"}}, {"/usr/bin/base64", randomFile},
         "base64 " + randomFile, base64Chars + (base64Chars + 75) / 76 * 2},
        {"20 MB in bursts", {"python3 bursts.py", {"/usr/bin/python3", "bursts.py"}}, {"/usr/bin/python3", bursts},
         "/usr/bin/python3 " + bursts, 5120u * 64 * 65},
    };
    if (bytesOnly) {
      for (bool lean : {true, false}) {
        throughput(workloads[0], 1, lean);
        throughput(workloads[3], 1, lean);
      }
      return 0;
    }
    peer::Server peerServer(std::filesystem::absolute("bench/terminado_peer.py"));  // bench/run runs from the top
    if (!peerServer.ok()) printf("the peer did not start: install python3-terminado\n");
    peerPid = peerServer.pid();
    // "peer": one lean watcher against the peer, three rounds alternated, to see small changes.
    if (only == "peer") {
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < 3; ++i) againstPeer(workloads[i], 1, throughput(workloads[i], 1, true));
      }
      return 0;
    }
    std::map<std::pair<std::string, bool>, double> alone;
    for (size_t watchers : {1, 10}) {
      for (const auto& w : workloads) {
        for (bool lean : {true, false}) {
          const double t = throughput(w, watchers, lean);
          if (watchers == 1) alone[{w.label, lean}] = t;
          else printf("%-28s %s ten watchers / one watcher = %.2f\n", w.label.c_str(), lean ? "lean" : "full", t / alone[{w.label, lean}]);
          if (peerServer.ok() && lean) againstPeer(w, watchers, t);
        }
      }
    }
    printf("daemon RSS after throughput: %s\n", daemonRSS(daemon.pid()).c_str());
  }
  if (only.empty() || only == "interrupt") interrupt(daemon.pid());
  if (only.empty() || only == "stalled") stalled(daemon);
  if (only == "memory" || only == "running") runningExecutions(daemon);
  if (only == "memory") memory(daemon, idle);
  if (only.empty() || only == "roundtrip") {
    std::filesystem::create_directories(daemon.hostHome() + "/repo");
    (void)std::system(("cd " + daemon.hostHome() + "/repo && git init -q -b main && git -c user.email=a@b -c user.name=a commit -q --allow-empty -m x").c_str());
    std::filesystem::create_directories(daemon.hostHome() + "/plain");
    roundTrip(daemon, "true outside a repository", daemon.home() + "/plain", 200);
    roundTrip(daemon, "true inside a repository", daemon.home() + "/repo", 200);
  }
  return 0;
}
