// A terminal created through /1/init, with helpers to run command lines and follow them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "e2e/http_client.h"

namespace murvel::e2e {

struct Line {
  std::string cmd;
  std::vector<std::string> argv;
  std::map<std::string, std::string> env = {};
};

class Terminal {
 public:
  // Posts /1/init; termID is empty when it failed.
  Terminal();

  std::string termID;
  std::string nextExecID;
  nlohmann::json initReply;

  // Posts /1/run with the terminal's next execID (or the one given).
  HttpResult run(const Line& line, const std::string& execID = "");
  // Runs the line and waits on the watcher for its cmdFinish (null on timeout); takes the new
  // nextExecID from it.
  nlohmann::json runToFinish(Watcher& watcher, const Line& line, int timeoutMs = 10000);
  // The "all" of the execution's last cmdUpdate seen by the watcher.
  static std::string lastOutput(const Watcher& watcher, const std::string& execID);
  nlohmann::json view() const;
};

}  // namespace murvel::e2e
