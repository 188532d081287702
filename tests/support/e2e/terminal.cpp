/*
 * Wraps the daemon's HTTP API for one terminal. The constructor takes termID and the first execID
 * from /1/init. runToFinish posts /1/run, waits on a Watcher for cmdFinish, and takes the
 * nextExecID that message carries for the following run.
 */
#include "e2e/terminal.h"

namespace murvel::e2e {

Terminal::Terminal() {
  auto res = post("/1/init");
  initReply = res.json();
  if (res.status == 200 && initReply.is_object()) {
    termID = initReply["metadata"]["termID"];
    nextExecID = initReply["metadata"]["nextExecID"];
  }
}

HttpResult Terminal::run(const Line& line, const std::string& execID) {
  nlohmann::json body = {{"termID", termID},
                         {"execID", execID.empty() ? nextExecID : execID},
                         {"cmd", line.cmd},
                         {"parsedCmd", {{"env", line.env}, {"argv", line.argv}}}};
  return postJSON("/1/run", body);
}

nlohmann::json Terminal::runToFinish(Watcher& watcher, const Line& line, int timeoutMs) {
  // Copied before the run, because nextExecID is replaced once the finish message arrives.
  const std::string execID = nextExecID;
  auto res = run(line, execID);
  if (res.status != 200) return nullptr;
  auto finish = watcher.waitForType("cmdFinish", execID, timeoutMs);
  if (finish.is_object() && finish.contains("nextExecID")) nextExecID = finish["nextExecID"];
  return finish;
}

std::string Terminal::lastOutput(const Watcher& watcher, const std::string& execID) {
  std::string all;
  for (const auto& m : watcher.messages()) {
    // Later updates overwrite earlier ones, so the last matching cmdUpdate wins; the result is
    // empty when there is none.
    if (m.value("type", "") == "cmdUpdate" && m.value("execID", "") == execID) all = m.value("all", "");
  }
  return all;
}

nlohmann::json Terminal::view() const { return postJSON("/1/view", {{"termID", termID}}).json(); }

}  // namespace murvel::e2e
