// `cmdReq`: the body of /1/run and /1/updateInput.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "session/model.h"

namespace murvel::routes {

struct CommandRequest {
  std::string termID;
  std::string execID;
  std::string cmd;
  session::ParsedCommand parsedCmd;
  // The client could not split the line (a quote is still open) and sent [] as "parsedCmd".
  bool unparsed = false;
};

enum class OpenQuote { refuse, accept };

// Missing members stay empty; members of the wrong type are an error, except the empty list
// that stands for a line with an open quote when `openQuote` accepts it.
Result<CommandRequest> parseCommandRequest(std::string_view body, OpenQuote openQuote = OpenQuote::refuse);

}  // namespace murvel::routes
