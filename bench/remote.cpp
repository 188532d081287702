// What connect costs: a `true` round trip and `seq 1 100000` through a session connected to a
// test host (sshd in namespaces of its own, tests/support/sshhost), against ssh running the same
// command on the same host in the same run.
//   bench/run remote [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/daemon.h"
#include "e2e/terminal.h"
#include "sshhost/sshhost.h"

using namespace murvel;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double p90(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

// A line run to its end through the terminal, in milliseconds; negative when it did not finish.
double throughSession(e2e::Terminal& term, e2e::Watcher& watcher, const e2e::Line& line) {
  const auto start = Clock::now();
  auto finish = term.runToFinish(watcher, line, 120000);
  return finish.is_object() ? msSince(start) : -1;
}

// The same command by plain ssh with the daemon's keys, its output read to the end.
double bySsh(const std::string& clientHome, const std::vector<std::string>& command, size_t* bytes = nullptr) {
  const std::string ssh = clientHome + "/.ssh/";
  std::vector<std::string> argv = {"/usr/bin/ssh", "-F", ssh + "config", "-o", "IdentityFile=" + ssh + "id_ed25519",
                                   "-o", "UserKnownHostsFile=" + ssh + "known_hosts", "remotehost"};
  argv.insert(argv.end(), command.begin(), command.end());
  const auto start = Clock::now();
  auto r = e2e::runCommand(argv, 120000);
  const double ms = msSince(start);
  if (bytes) *bytes = r.out.size();
  return r.ok() ? ms : -1;
}

void report(const char* label, const std::vector<double>& session, const std::vector<double>& ssh) {
  printf("%-22s session median=%8.2fms p90=%8.2fms   ssh median=%8.2fms p90=%8.2fms   session/ssh=%5.2f\n", label,
         median(session), p90(session), median(ssh), p90(ssh), median(session) / median(ssh));
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 30;
  e2e::Daemon daemon(e2e::withSystemPath());
  e2e::SshHost host("remotehost", daemon.hostHome());
  e2e::Terminal term;
  e2e::Watcher watcher(term.termID);
  watcher.keepOnlyHeaders();

  const e2e::Line trueLine{"true", {"true"}};
  const e2e::Line seqLine{"seq 1 100000", {"seq", "1", "100000"}};
  std::vector<double> local;
  for (int i = 0; i < runs; ++i) local.push_back(throughSession(term, watcher, trueLine));

  const auto connectStart = Clock::now();
  auto connected = term.runToFinish(watcher, {"connect remotehost", {"connect", "remotehost"}}, 120000);
  if (!connected.is_object()) {
    fprintf(stderr, "connect did not finish; log:\n%s\n", daemon.logText().c_str());
    return 1;
  }
  printf("connect remotehost (first, copies the build): %.0fms\n", msSince(connectStart));

  std::vector<double> remoteTrue, sshTrue, remoteSeq, sshSeq;
  for (int i = 0; i < runs; ++i) remoteTrue.push_back(throughSession(term, watcher, trueLine));
  for (int i = 0; i < runs; ++i) sshTrue.push_back(bySsh(daemon.hostHome(), {"true"}));
  const int seqRuns = std::max(3, runs / 5);
  size_t bytes = 0;
  for (int i = 0; i < seqRuns; ++i) remoteSeq.push_back(throughSession(term, watcher, seqLine));
  for (int i = 0; i < seqRuns; ++i) sshSeq.push_back(bySsh(daemon.hostHome(), {"seq", "1", "100000"}, &bytes));
  for (const auto* v : {&remoteTrue, &sshTrue, &remoteSeq, &sshSeq}) {
    if (std::find(v->begin(), v->end(), -1.0) != v->end()) {
      fprintf(stderr, "a run failed; log:\n%s\n", daemon.logText().c_str());
      return 1;
    }
  }
  printf("true, local session    median=%8.2fms\n", median(local));
  report("true", remoteTrue, sshTrue);
  report("seq 1 100000", remoteSeq, sshSeq);
  printf("(ssh printed %zu bytes for seq; each ssh run includes its connection and login)\n", bytes);
  term.runToFinish(watcher, {"exit", {"exit"}});
  return 0;
}
