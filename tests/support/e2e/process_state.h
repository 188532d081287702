// What a running process holds, read from /proc: used to show that the daemon gives back
// every descriptor, thread and child it takes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace murvel::e2e {

struct ProcessState {
  size_t descriptors = 0;
  size_t threads = 0;
  size_t children = 0;  // direct children, zombies included
  size_t zombies = 0;   // direct children that ended and were not waited for
  size_t peakResidentBytes = 0;  // the most memory it has held at once (VmHWM)
};

ProcessState processState(pid_t pid);

// Direct children of pid.
std::vector<pid_t> childrenOf(pid_t pid);

// The open descriptor numbers of pid.
std::vector<int> descriptorsOf(pid_t pid);

// The first word of the process's command line, empty when it is gone.
std::string programOf(pid_t pid);

}  // namespace murvel::e2e
