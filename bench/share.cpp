// Sharing through the cloud relay, against the substitute cloud: how long seq 1 1000000 takes
// to its cmdFinish on a local watcher when the terminal is not shared, shared with a relay that
// reads, and shared with one that has stopped reading; and how often a relay that ends every
// connection at once is dialled. Run it through bench/run (a private network namespace).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "cloud/substitute_cloud.h"
#include "e2e/daemon.h"
#include "e2e/terminal.h"

using namespace murvel;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string daemonRSS(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return line.substr(6);
  }
  return "?";
}

testing::TestCA& testCA() {
  static testing::TestCA ca("murvel share bench CA");
  return ca;
}

e2e::DaemonOptions options(const std::string& murvelHost) {
  e2e::DaemonOptions o = e2e::withSystemPath();
  o.homeFiles[".murvel/config.toml"] = "murvelHost = \"" + murvelHost + "\"\n[environment]\n";
  o.env = {{"SSL_CERT_FILE", testCA().caFile()}, {"SSL_CERT_DIR", "/nonexistent"}};
  return o;
}

// Seconds to the local watcher's cmdFinish of seq 1 1000000; the relay as `relay` says, or none.
double seqTime(testing::SubstituteCloud& cloud, const testing::RelayBehaviour* relay) {
  e2e::Terminal term;
  e2e::Watcher watcher(term.termID);
  watcher.keepOnlyHeaders();
  if (relay) {
    cloud.setRelay(*relay);
    const size_t before = cloud.wsConnections();
    auto res = e2e::postJSON("/1/startSharing", {{"termID", term.termID}, {"audience", {{"publicLink", true}}}});
    if (res.status != 200 || !cloud.waitForWsConnections(before + 1, std::chrono::seconds(5))) {
      printf("could not share: %s\n", res.body.c_str());
    }
  }
  auto start = Clock::now();
  auto finish = term.runToFinish(watcher, {"seq 1 1000000", {"seq", "1", "1000000"}}, 600000);
  const double t = secondsSince(start);
  if (!finish.is_object()) printf("no cmdFinish\n");
  e2e::postJSON("/1/stopSharing", {{"termID", term.termID}});
  return t;
}

}  // namespace

int main() {
  testing::SubstituteCloud cloud(testCA().issue());
  cloud.answerSharing("https://murvel.example/s/bench");
  nlohmann::json login = {{"success", true}, {"token", "bench-token"},
                          {"user", {{"id", "u1"}, {"username", "ann"}, {"email", "a@x.test"}}}};
  cloud.answer("/api/login", {200, login.dump()});
  e2e::Daemon daemon(options(cloud.hostPort()));
  if (e2e::post("/1/login", "{}").status != 200) printf("log-in failed\n");

  const testing::RelayBehaviour reading{}, stopped{.reading = false};
  const double alone = seqTime(cloud, nullptr);
  const double shared = seqTime(cloud, &reading);
  const double stalled = seqTime(cloud, &stopped);
  printf("%-34s not shared=%.3fs  shared=%.3fs (ratio %.2f)  relay not reading=%.3fs (ratio %.2f)\n",
         "seq 1 1000000 to cmdFinish", alone, shared, shared / alone, stalled, stalled / alone);
  printf("relay received %zu messages; daemon RSS %s\n", cloud.wsMessages().size(), daemonRSS(daemon.pid()).c_str());

  // A relay that closes every connection at once, for 20 s: dialled with growing pauses, not in a loop.
  cloud.setRelay({.closeAtOnce = true});
  e2e::Terminal term;
  const size_t before = cloud.wsConnections();
  e2e::postJSON("/1/startSharing", {{"termID", term.termID}, {"audience", {{"publicLink", true}}}});
  std::this_thread::sleep_for(std::chrono::seconds(20));
  printf("%-34s %zu connections in 20 s (1 s doubling: about 6)\n", "relay closing every connection",
         cloud.wsConnections() - before);
  e2e::postJSON("/1/stopSharing", {{"termID", term.termID}});
  return 0;
}
