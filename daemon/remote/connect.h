// The builtin connect: makes a local session a window on a terminal of this same daemon on
// another machine, reached over ssh.
#pragma once

#include <string_view>

#include "core/error.h"
#include "run/runner.h"
#include "session/model.h"

namespace murvel::remote {

// Runs "connect HOST" on the execution's thread; its outcome is the execution's printed output.
void runBuiltinConnect(const run::RunContext& ctx, const run::SessionPtr& session, const run::ExecutionPtr& execution);

// The terminal metadata of a /1/init reply of the remote daemon.
Result<session::TerminalMetadata> parseInitReply(std::string_view body);

}  // namespace murvel::remote
