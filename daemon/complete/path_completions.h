// Completions of the last word of a command line from the file system.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "session/model.h"

namespace murvel::complete {

struct PathCompletion {
  std::string command;  // the whole line with its last word replaced by token
  std::string token;    // the completed path
};

// Completions of token, the last word of cmd, resolved against the session's HOME and
// directory. A token that is not the tail of cmd gets none.
Result<std::vector<PathCompletion>> getPathCompletions(const std::string& cmd,
                                                       const session::TerminalMetadata& metadata,
                                                       const std::string& token);

void writePathCompletion(json::Writer& w, const PathCompletion& c);

}  // namespace murvel::complete
