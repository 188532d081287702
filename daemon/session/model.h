// The data of a terminal session: its metadata, its executions and its prompt. The JSON
// forms are in messages.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/environment.h"
#include "session/output.h"

namespace murvel::session {

struct PromptElement {
  std::string value;
  std::string bg;
  std::string fg;
  bool operator==(const PromptElement&) const = default;
};
using Prompt = std::vector<PromptElement>;

struct ShareAudience {
  bool publicLink = false;
  bool localLink = false;  // opens the session to watchers on other machines; written out only while set
  std::int64_t githubRepoID = 0;
};

struct TerminalMetadata {
  std::string id;  // termID
  std::string dir;
  std::string nextExecID;
  std::string hostname;
  config::Environment env;
  ShareAudience share;

  // The entry when it is a text, else empty.
  std::string envStr(const std::string& name) const;
  // The entry when it is a list, else empty.
  std::vector<std::string> envList(const std::string& name) const;
};

struct WindowSize {
  unsigned short rows = 20;
  unsigned short cols = 80;
};

struct ParsedCommand {
  std::map<std::string, std::string> env;
  std::vector<std::string> argv;
};

// One accepted command line. Its fields are guarded by its session's state lock; its output
// has a lock of its own.
struct Execution {
  explicit Execution(size_t scrollbackLimit = kDefaultScrollback) : output(scrollbackLimit) {}

  std::string execID;
  std::string invocation;
  ParsedCommand parsedCmd;
  Prompt prompt;
  std::string dir;
  std::string hostname;
  bool finished = false;
  std::uint32_t exitCode = 0;
  ExecutionOutput output;
  pid_t pid = -1;       // the started program, -1 for builtins and failed starts
  bool waited = false;  // the program has been waited for
  int ptmx = -1;        // the controlling side of its terminal while it runs
};

}  // namespace murvel::session
