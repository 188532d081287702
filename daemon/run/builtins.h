// Builtins change the session itself: cd (also ch) and exit.
#pragma once

#include "run/runner.h"

namespace murvel::run {

void runBuiltinCd(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution);
void runBuiltinExit(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution);

// True when the line has exactly count arguments after its first word; otherwise finishes the
// execution with "%s expects %d argument(s), got %d" and returns false.
bool ensureArgs(const RunContext& ctx, size_t count, const SessionPtr& session, const ExecutionPtr& execution);

}  // namespace murvel::run
