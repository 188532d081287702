// Running an accepted command line: a builtin, or a program in a pseudo-terminal whose
// output streams to the session's watchers.
#pragma once

#include <memory>
#include <string>

#include "session/session.h"

namespace murvel::run {

struct RunContext {
  session::Registry& terminals;
  std::string homeDir;  // the configuration's home directory
};

using SessionPtr = std::shared_ptr<session::TerminalSession>;
using ExecutionPtr = std::shared_ptr<session::Execution>;

// Runs the execution to its end on the calling thread.
void runCommand(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution);
void runProgram(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution);
// Runs the line as typed through the terminal's SHELL with "-c", in its directory and environment.
void runShell(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution);

// Ends the execution with one printed message.
void runPrint(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution,
              const std::string& text);
// runPrint without the cmdStart, for callers that announced the execution already.
void finishPrint(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution,
                 const std::string& text);

// Announces the execution to the watchers (logging "Broadcasted cmdStart for '...'").
void broadcastStart(session::TerminalSession& session, const session::Execution& execution);

// Renders the new prompt and sends the cmdFinish carrying output.
void broadcastFinish(const RunContext& ctx, session::TerminalSession& session, const session::Execution& execution,
                     const std::string& output);
// The same with the output already escaped, in parts.
void broadcastFinishEscaped(const RunContext& ctx, session::TerminalSession& session,
                            const session::Execution& execution, std::vector<Part> escapedOutput);

// Log lines of the command machinery carry this tag.
inline constexpr const char* kLogTag = "<run> ";

}  // namespace murvel::run
