// Soak: 10,000 commands over 50 sessions while watchers join and leave and pages reconnect;
// prints what the daemon holds (descriptors, threads, children, RSS) before and after. Run it
// through bench/run soak.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/daemon.h"
#include "e2e/process_state.h"
#include "e2e/terminal.h"

using namespace murvel;

namespace {

// With these values each thread owns kSessions / kThreads = 10 pages and runs kCommands / kThreads
// = 2000 commands.
constexpr int kSessions = 50;
constexpr int kThreads = 5;
constexpr int kCommands = 10000;

std::string rssOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return line.substr(6);
  }
  return "?";
}

void report(const char* when, pid_t pid) {
  auto state = e2e::processState(pid);
  printf("%-8s descriptors=%zu threads=%zu children=%zu zombies=%zu RSS=%s\n", when, state.descriptors, state.threads,
         state.children, state.zombies, rssOf(pid).c_str());
  fflush(stdout);
}

// One page: a terminal and its watcher, which now and then reconnects as a reloaded page does.
struct Page {
  e2e::Terminal term;
  std::unique_ptr<e2e::Watcher> watcher = std::make_unique<e2e::Watcher>(term.termID);
  // The old watcher is destroyed before the new one connects, as a reloaded page drops its socket
  // first.
  void reconnect() {
    watcher.reset();
    watcher = std::make_unique<e2e::Watcher>(term.termID);
    (void)term.view();
  }
};

// Runs commands round-robin over pages first to first+9. For example, thread 2 (first = 20) at i =
// 13 uses page 23. Threads never share a page. A page reconnects at i = 0, 25, 50, … and gets a
// visitor at i = 0, 40, 80, …
int work(std::vector<std::unique_ptr<Page>>& pages, int first, int count) {
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    Page& page = *pages[first + i % (kSessions / kThreads)];
    const std::string word = std::to_string(i);
    if (!page.term.runToFinish(*page.watcher, {"echo " + word, {"echo", word}}).is_object()) ++failures;
    if (i % 25 == 0) page.reconnect();
    // The visitor lives only inside this if statement, so it connects and is destroyed at once.
    if (i % 40 == 0) e2e::Watcher visitor(page.term.termID);  // joins and leaves at once
  }
  return failures;
}

}  // namespace

int main() {
  e2e::DaemonOptions options;
  options.systemFiles["/etc/environment"] = "PATH=\"/usr/local/bin:/usr/bin:/bin\"\n";
  e2e::Daemon daemon(options);
  std::vector<std::unique_ptr<Page>> pages;
  for (int i = 0; i < kSessions; ++i) pages.push_back(std::make_unique<Page>());
  // A first command in every session puts its start-up costs into the "before" figures rather than
  // counting them as growth.
  for (auto& page : pages) page->term.runToFinish(*page->watcher, {"true", {"true"}});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  report("before", daemon.pid());
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own slot of failures, which is sized beforehand, so no lock is
    // needed.
    threads.emplace_back([&, t] { failures[t] = work(pages, t * (kSessions / kThreads), kCommands / kThreads); });
  }
  for (auto& thread : threads) thread.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The pause gives the daemon time to let go of what the run held before "after" is sampled.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int failed = 0;
  for (int f : failures) failed += f;
  printf("%d commands in %.1fs, %d without cmdFinish\n", kCommands, seconds, failed);
  report("after", daemon.pid());
  return failed == 0 ? 0 : 1;
}
