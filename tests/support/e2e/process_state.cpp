/*
 * Reads a process's resource use from /proc. processState counts the entries of the fd and task
 * directories and takes peak resident memory from the VmHWM line of status. It finds direct
 * children by scanning every numeric /proc entry and parsing the parent pid from its stat file,
 * and counts those whose state is 'Z' as zombies. A process that vanishes mid-scan is skipped, and
 * a missing file leaves its count at zero.
 */
#include "e2e/process_state.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace murvel::e2e {
namespace fs = std::filesystem;

namespace {

// A directory that cannot be opened, as for a process already gone, gives 0, and a read error ends
// the count early.
size_t entriesIn(const std::string& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

struct Stat {
  char state = '?';
  pid_t ppid = -1;
};

// The comm field may hold blanks and parentheses, so the fields are read after the last ')'.
bool readStat(pid_t pid, Stat& out) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Example: "42 (a) b) S 1 ..." has its last ')' after b, leaving " S 1", so state is 'S' and
  // ppid is 1. An empty read from an exited process has no ')' and fails.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  return static_cast<bool>(rest >> out.state >> out.ppid);
}

std::vector<pid_t> allPids() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

}  // namespace

std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  for (pid_t p : allPids()) {
    Stat st;
    if (readStat(p, st) && st.ppid == pid) out.push_back(p);
  }
  return out;
}

ProcessState processState(pid_t pid) {
  ProcessState state;
  const std::string proc = "/proc/" + std::to_string(pid);
  state.descriptors = entriesIn(proc + "/fd");
  state.threads = entriesIn(proc + "/task");
  for (pid_t child : childrenOf(pid)) {
    ++state.children;
    Stat st;
    if (readStat(child, st) && st.state == 'Z') ++state.zombies;
  }
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    // The value is in kB: "VmHWM:    5120 kB" gives 5120 * 1024 = 5242880 bytes, since stoul skips
    // the blanks and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) state.peakResidentBytes = std::stoul(line.substr(6)) * 1024;
  }
  return state;
}

std::vector<int> descriptorsOf(pid_t pid) {
  std::vector<int> out;
  std::error_code ec;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    out.push_back(std::stoi(it->path().filename().string()));
  }
  return out;
}

std::string programOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string first;
  std::getline(in, first, '\0');
  return first;
}

}  // namespace murvel::e2e
