// A terminal shared through murvel-relay: seq 1 200000 with 1, 10 and 100 viewers connected to
// the relay over WSS. For each, the time to the daemon's own local watcher's cmdFinish and to the
// last viewer's, and the relay's memory per viewer. Run it through bench/run (a private network
// namespace).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/daemon.h"
#include "e2e/terminal.h"
#include "net/websocket.h"
#include "relay_process.h"

using namespace murvel;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reads /proc/PID/status for the line that starts with the field name and a colon; stol skips the
// spaces and stops at " kB", so "VmRSS:   12345 kB" gives 12345. Returns -1 when the field is
// absent or the file cannot be read.
long kibOf(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// A viewer that notes only when its first cmdFinish arrives, so the bench measures the relay.
class Viewer {
 public:
  // onMessage searches only the first 40 characters for "cmdFinish", so long output messages are
  // not scanned. exchange(true) lets only the first cmdFinish set at_, and the mutex guards at_
  // against at(). If the connection fails, conn_ stays null and connected() reports false.
  explicit Viewer(const std::string& url) {
    net::WebSocketHandlers handlers;
    handlers.onMessage = [this](std::string_view message, bool) {
      if (message.substr(0, 40).find("\"cmdFinish\"") != std::string_view::npos && !finished_.exchange(true)) {
        std::lock_guard lock(mutex_);
        at_ = Clock::now();
      }
    };
    auto conn = net::connectWebSocket({url, {}, {}}, std::move(handlers));
    if (conn) conn_ = *conn;
  }
  ~Viewer() {
    if (conn_) conn_->close();
  }
  bool connected() const { return conn_ != nullptr; }
  bool finished() const { return finished_; }
  Clock::time_point at() const {
    std::lock_guard lock(mutex_);
    return at_;
  }

 private:
  std::shared_ptr<net::WebSocketClient> conn_;
  std::atomic<bool> finished_{false};
  mutable std::mutex mutex_;
  Clock::time_point at_;
};

// Each run gets a fresh terminal and a new share. The relay's RSS is sampled three times: idle,
// after every viewer has connected, and after the run. The per-viewer figures are differences from
// the idle sample.
void runWith(const e2e::RelayProcess& relay, size_t viewers) {
  e2e::Terminal term;
  e2e::Watcher local(term.termID);
  local.keepOnlyHeaders();
  auto share = e2e::postJSON("/1/startSharing", {{"termID", term.termID}, {"audience", {{"publicLink", true}, {"githubRepoID", 0}}}});
  const std::string url = share.json().value("shareURL", "");
  // The share id is the text after the last '/' of shareURL. An empty URL gives rfind = npos, and
  // npos + 1 wraps to 0, so id is empty and the check below stops the run.
  const std::string id = url.substr(url.rfind('/') + 1);
  if (share.status != 200 || id.empty()) return (void)printf("could not share: %s\n", share.body.c_str());
  const long before = kibOf(relay.pid(), "VmRSS");
  std::vector<std::unique_ptr<Viewer>> watching;
  for (size_t i = 0; i < viewers; ++i) {
    watching.push_back(std::make_unique<Viewer>("wss://" + relay.hostPort() + "/1/connect?termID=" + id));
    // Stops at the first viewer that cannot connect. Returning destroys the viewers already made,
    // which closes their connections.
    if (!watching.back()->connected()) return (void)printf("viewer %zu could not connect\n", i);
  }
  const long connected = kibOf(relay.pid(), "VmRSS");
  const auto start = Clock::now();
  auto finish = term.runToFinish(local, {"seq 1 200000", {"seq", "1", "200000"}}, 600000);
  const double localTime = secondsSince(start);
  if (!finish.is_object()) printf("no local cmdFinish\n");
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  size_t done = 0;
  // Polls every 5 ms for up to five minutes. done is recounted on each pass, so the printed count
  // is from the last pass.
  while (Clock::now() < deadline) {
    done = 0;
    for (const auto& v : watching) done += v->finished();
    if (done == viewers) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Clock::time_point last = start;
  // A viewer that never finished contributes start, so lastViewer covers finished viewers only,
  // and it is 0 if none finished.
  for (const auto& v : watching) last = std::max(last, v->finished() ? v->at() : last);
  const double lastViewer = std::chrono::duration<double>(last - start).count();
  const long after = kibOf(relay.pid(), "VmRSS");
  printf("%3zu viewers: local watcher %.3fs  last viewer %.3fs (ratio %.2f, %zu/%zu finished)  relay RSS %ld KiB idle, "
         "+%.0f KiB per connected viewer, +%.0f KiB per viewer after the run\n",
         viewers, localTime, lastViewer, lastViewer / localTime, done, viewers, before,
         double(connected - before) / double(viewers), double(after - before) / double(viewers));
  e2e::postJSON("/1/stopSharing", {{"termID", term.termID}});
}

}  // namespace

int main() {
  e2e::RelayProcess relay;
  e2e::DaemonOptions options = e2e::withSystemPath();
  options.homeFiles[".murvel/config.toml"] = "murvelHost = \"" + relay.hostPort() + "\"\n[environment]\n";
  options.env = {{"SSL_CERT_FILE", e2e::relayCA().caFile()}, {"SSL_CERT_DIR", "/nonexistent"}};
  e2e::Daemon daemon(options);
  auto signup = e2e::postJSON("/1/signup", {{"username", "bench"}, {"email", "bench@example.test"}, {"passwd", "bench password"}});
  if (signup.status != 200) return printf("sign-up failed: %s\n", signup.body.c_str()), 1;
  // The same relay and daemon serve all three runs, so a later run's idle RSS includes whatever
  // earlier runs left behind.
  for (size_t viewers : {1, 10, 100}) runWith(relay, viewers);
  // VmHWM is the relay's peak resident size over the whole process life.
  printf("relay peak RSS %ld KiB\n", kibOf(relay.pid(), "VmHWM"));
  return 0;
}
