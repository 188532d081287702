// Benchmark of input updates against the built daemon with a large store: 100,000 history
// rows, 1,000 labels and a session directory of 5,000 entries. Command lines are typed one
// keystroke at a time; for each keystroke it measures the time from posting /1/updateInput to
// a watcher receiving the inputUpdate, and prints the median and the 99th percentile.
// Build the target bench_update_input and run it in a private network namespace:
//   tests/e2e/in-namespace build/bench_update_input
// It is never part of the test suite.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "e2e/daemon.h"
#include "e2e/terminal.h"
#include "store/database.h"
#include "store/history.h"
#include "store/labels.h"

using namespace murvel;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr int kHistoryRows = 100000;
constexpr size_t kDistinctLines = 2000;
constexpr int kLabels = 1000;
constexpr int kDirEntries = 5000;

// The corpus draws its words from this list.
const std::vector<std::string> kWords = {
    "alpha", "beta",   "gamma", "delta",  "api",    "web",     "worker", "cache", "auth",   "billing",
    "users", "search", "index", "report", "deploy", "staging", "prod",   "test",  "docs",   "release",
    "fix",   "config", "proxy", "queue",  "db",     "migrate", "backup", "logs",  "metrics", "build"};

class Corpus {
 public:
  std::string word() { return kWords[pick(kWords.size())]; }
  int number() { return static_cast<int>(pick(1000)); }
  size_t index(size_t n) { return pick(n); }

  // A command line as people type them: a fifth are a few favourites, the rest vary.
  std::string commandLine() {
    static const std::vector<std::string> favourites = {"git status", "ls", "ls -la", "cd ..", "git diff",
                                                        "make", "git pull", "htop", "clear", "git log --oneline"};
    // `pick(5)` is 0 for about one call in five, which returns a favourite. Other calls pick one
    // of twelve templates, and `pick` value 11 falls to the default.
    if (pick(5) == 0) return favourites[pick(favourites.size())];
    switch (pick(12)) {
      case 0: return fmt::format("git commit -m \"{} {} {}\"", word(), word(), number());
      case 1: return fmt::format("git checkout -b feature/{}-{}", word(), number());
      case 2: return fmt::format("cd ~/src/{}/{}", word(), word());
      case 3: return fmt::format("vim {}_{}.txt", word(), number());
      case 4: return fmt::format("make -j8 {}", word());
      case 5: return fmt::format("docker run --rm -it {}:{}", word(), number());
      case 6: return fmt::format("kubectl get pods -n {}", word());
      case 7: return fmt::format("ssh {}-{}.example.net", word(), number());
      case 8: return fmt::format("grep -rn {} src/{}", word(), word());
      case 9: return fmt::format("python3 scripts/{}.py --limit {}", word(), number());
      case 10: return fmt::format("curl -s http://localhost:{}/{}", 8000 + number(), word());
      default: return fmt::format("cat {}_{}.txt", word(), number());
    }
  }

 private:
  // `n` must be at least 1. The fixed seed makes every run produce the same sequence of lines and
  // therefore the same database.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  std::mt19937 random_{12345};
};

// The database file that the daemon finds at start: both tables, made by the store itself.
std::string filledDatabase(Corpus& corpus) {
  const std::string path = std::filesystem::temp_directory_path() / "murvel-bench-data.db";
  std::filesystem::remove(path);
  auto db = store::Database::open(path);
  if (!db || !store::CommandHistory::init(*db) || !store::CommandLabels::init(*db)) throw std::runtime_error("db");
  (void)(*db)->exec("BEGIN");
  // The rows repeat a pool of distinct lines, as a real history does.
  std::vector<std::string> pool;
  // The loop keeps drawing until 2000 different lines are collected, discarding repeats via
  // `seen`.
  for (std::set<std::string> seen; pool.size() < kDistinctLines;) {
    std::string line = corpus.commandLine();
    if (seen.insert(line).second) pool.push_back(line);
  }
  std::int64_t time = 1700000000;
  for (int i = 0; i < kHistoryRows; ++i) {
    auto stmt = (*db)->prepare(
        "INSERT INTO command_history(command, workingdir, hostname, timestamp) VALUES(?, ?, ?, ?)");
    // Gaps of 1 to 300 seconds keep timestamps strictly increasing across rows.
    time += 1 + i % 300;
    (void)stmt->bind(1, static_cast<size_t>(i) < kDistinctLines ? pool[i] : pool[corpus.index(kDistinctLines)]);
    (void)stmt->bind(2, "/home/user/src");
    (void)stmt->bind(3, "bench-host");
    (void)stmt->bind(4, time);
    if (!stmt->execute()) throw std::runtime_error("insert history");
  }
  for (int i = 0; i < kLabels; ++i) {
    auto stmt = (*db)->prepare("INSERT INTO command_labels(id, command, label, created_at) VALUES(?, ?, ?, ?)");
    (void)stmt->bind(1, fmt::format("20240101-0000:{:06}", i));
    (void)stmt->bind(2, corpus.commandLine());
    (void)stmt->bind(3, fmt::format("{} {}", corpus.word(), corpus.number()));
    (void)stmt->bind(4, time);
    if (!stmt->execute()) throw std::runtime_error("insert label");
  }
  (void)(*db)->exec("COMMIT");
  // The handle is dropped before the file is read into memory and deleted.
  db->reset();
  std::string bytes = e2e::readFile(path);
  std::filesystem::remove(path);
  return bytes;
}

// A websocket watcher that stamps each message with the time it arrived.
class TimedWatcher {
 public:
  explicit TimedWatcher(const std::string& termID) {
    // The socket is connected by hand before the websocket handshake runs over it.
    ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), 6624});
    // Zero lifts Beast's message-size limit, so large inputUpdate messages are not rejected.
    ws_.read_message_max(0);
    ws_.handshake("127.0.0.1:6624", "/1/connect?termID=" + termID);
    // A dedicated thread blocks in `read`, so arrival times are stamped as messages come in rather
    // than when the benchmark gets round to looking.
    reader_ = std::thread([this] { readLoop(); });
  }
  ~TimedWatcher() {
    beast::error_code ec;
    // Shutting down the socket makes the blocked `read` fail, so `readLoop` returns and the join
    // can finish.
    ws_.next_layer().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    reader_.join();
  }

  size_t count() {
    std::lock_guard lock(mutex_);
    return arrivals_.size();
  }

  // The arrival time and size of the first message from index `from` on that contains `fragment`.
  std::pair<Clock::time_point, size_t> waitFor(const std::string& fragment, size_t from) {
    std::unique_lock lock(mutex_);
    // `next` persists across waits, so messages already scanned are not scanned again after each
    // wake-up.
    for (size_t next = from;; arrived_.wait(lock)) {
      for (; next < texts_.size(); ++next) {
        if (texts_[next].find(fragment) != std::string::npos) return {arrivals_[next], texts_[next].size()};
      }
      // This throws only after every arrived message has been checked without a match.
      if (closed_) throw std::runtime_error("watcher closed");
    }
  }

 private:
  void readLoop() {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws_.read(buffer, ec);
      // The time is taken before the lock is acquired, so waiting for the mutex while `waitFor`
      // holds it does not inflate the latency.
      const auto now = Clock::now();
      std::lock_guard lock(mutex_);
      if (ec) {
        closed_ = true;
      } else {
        arrivals_.push_back(now);
        texts_.push_back(beast::buffers_to_string(buffer.data()));
      }
      // The notification is sent on error too, so a waiting `waitFor` sees `closed_` and throws
      // instead of blocking forever.
      arrived_.notify_all();
      if (ec) return;
    }
  }

  net::io_context io_;
  beast::websocket::stream<net::ip::tcp::socket> ws_{io_};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Clock::time_point> arrivals_;
  std::vector<std::string> texts_;
  bool closed_ = false;
};

// This splits on single spaces and drops empty pieces, and quotes are not interpreted. For
// example, `a  b` gives "a" and "b", and `git commit -m "fix` gives four words, the last being
// `"fix`.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < line.size()) {
    const size_t blank = line.find(' ', at);
    const size_t end = blank == std::string::npos ? line.size() : blank;
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

struct Sample {
  std::string line;
  double ms;
  size_t bytes;
};

Sample typeLine(const std::string& termID, TimedWatcher& watcher, const std::string& line) {
  nlohmann::json body = {{"termID", termID},
                         {"execID", "bench"},
                         {"cmd", line},
                         {"parsedCmd", {{"env", nlohmann::json::object()}, {"argv", words(line)}}}};
  // For the line `gi`, the dump is `{"cmd":"gi"}`. The substring drops the braces, and appending
  // `,"parsedCmd"` means the update for `git st` cannot match, since its closing quote comes
  // later.
  const std::string fragment = nlohmann::json({{"cmd", line}}).dump();
  // Counting before the post limits the search to later messages. Without it, the same prefix from
  // an earlier round would match its old arrival.
  const size_t from = watcher.count();
  // The interval starts just before the POST and ends at the watcher's stamp. It therefore covers
  // the HTTP round trip, even when the message arrives before the reply returns.
  const auto start = Clock::now();
  auto reply = e2e::postJSON("/1/updateInput", body);
  if (reply.status != 200) throw std::runtime_error("updateInput: " + reply.body);
  // The message's members: ..."cmd":<line>,"parsedCmd"...
  auto [arrived, bytes] = watcher.waitFor(fragment.substr(1, fragment.size() - 2) + ",\"parsedCmd\"", from);
  return {line, std::chrono::duration<double, std::milli>(arrived - start).count(), bytes};
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // The index is floor(p·n) clamped to n−1. With 36 samples, p = 0.99 gives index 35, the maximum,
  // and p = 1.0 always gives the maximum.
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

void report(std::vector<Sample> samples) {
  std::vector<double> ms;
  for (const auto& s : samples) ms.push_back(s.ms);
  std::printf("store: %d history rows over %zu distinct lines, %d labels; directory: %d entries\n", kHistoryRows,
              kDistinctLines, kLabels, kDirEntries);
  std::printf("keystrokes=%zu  median=%.2f ms  p90=%.2f ms  p99=%.2f ms  max=%.2f ms\n", samples.size(),
              percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 0.99), percentile(ms, 1.0));
  // Each of these strings is a typed prefix. "gi" occurs in two lines per round, so it has 6
  // samples. "git st" and "ls -l" each have 3.
  for (const std::string line : {"gi", "git st", "ls -l"}) {
    std::vector<double> of;
    for (const auto& s : samples) {
      if (s.line == line) of.push_back(s.ms);
    }
    if (!of.empty()) std::printf("  %-8s median=%.2f ms  max=%.2f ms\n", line.c_str(), percentile(of, 0.5), percentile(of, 1.0));
  }
  // `samples` is a copy, so reordering it here affects only the slowest list.
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.ms > b.ms; });
  std::printf("slowest:\n");
  for (size_t i = 0; i < 8 && i < samples.size(); ++i) {
    std::printf("  %7.2f ms  %8zu B  %s\n", samples[i].ms, samples[i].bytes, samples[i].line.c_str());
  }
}

}  // namespace

int main() {
  Corpus corpus;
  e2e::DaemonOptions options;
  options.homeFiles[".murvel/data.db"] = filledDatabase(corpus);
  for (int i = 0; i < kDirEntries; ++i) {
    const std::string name = fmt::format("big/{}_{}", corpus.word(), i);
    // Every 25th entry becomes a directory holding a "keep" file, which gives 200 directories; the
    // other entries are empty .txt files. For example, i = 0 gives `big/<word>_0/keep` and i = 1
    // gives `big/<word>_1.txt`.
    options.homeFiles[i % 25 == 0 ? name + "/keep" : name + ".txt"] = "";
  }
  e2e::Daemon daemon(options);
  e2e::Terminal term;
  // The timing watcher connects before the `cd`, so it also records that command's messages.
  // `typeLine` skips them through its start index.
  TimedWatcher watcher(term.termID);
  {
    // This watcher exists only to wait for `cd big` to finish, and the scope closes it before any
    // keystroke is timed.
    e2e::Watcher finish(term.termID);
    term.runToFinish(finish, {"cd big", {"cd", "big"}});
  }
  const std::vector<std::string> lines = {"git status",       "git commit -m \"fix", "cat alpha_1",
                                          "vim billing_",     "make -j8 deploy",     "docker run --rm",
                                          "ssh staging-4",    "cd ~/src/api",        "ls -la",
                                          "kubectl get pods", "grep -rn cache src/", "python3 scripts/"};
  std::vector<Sample> samples;
  for (int round = 0; round < 3; ++round) {
    for (const auto& line : lines) {
      // Every prefix from one character to the full line is posted. "ls -la" yields 6 keystrokes
      // per round, and the total is 3 times the sum of the lines' lengths.
      for (size_t n = 1; n <= line.size(); ++n) samples.push_back(typeLine(term.termID, watcher, line.substr(0, n)));
    }
  }
  report(std::move(samples));
  return 0;
}
