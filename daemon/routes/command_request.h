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
};

// Missing members stay empty; members of the wrong type are an error.
Result<CommandRequest> parseCommandRequest(std::string_view body);

}  // namespace murvel::routes
