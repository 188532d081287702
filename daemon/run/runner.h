// Running an accepted command line: a builtin, or a program in a pseudo-terminal whose
// output streams to the session's watchers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "session/session.h"
#include "store/history.h"

namespace murvel::run {

using SessionPtr = std::shared_ptr<session::TerminalSession>;
using ExecutionPtr = std::shared_ptr<session::Execution>;

struct RunContext;
using Builtin = std::function<void(const RunContext&, const SessionPtr&, const ExecutionPtr&)>;

struct RunContext {
  session::Registry& terminals;
  std::string homeDir;  // the configuration's home directory
  // Where lines that start on a remote host are recorded; none in tests that need no history.
  store::CommandHistory* history = nullptr;
  // connect lives above this module (it needs the network client); none runs "connect" as a program.
  Builtin connect;
};

// Runs once the line has started, before anything is sent or logged about it: right after a
// program's start (or its failure to start), first thing for a builtin or a printed result.
// Work done there overlaps the program's own start-up.
using StartHook = std::function<void()>;

// Runs the execution to its end on the calling thread.
void runCommand(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution,
                const StartHook& started = {});
void runProgram(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution,
                const StartHook& started = {});
// Runs the line as typed through the terminal's SHELL with "-c", in its directory and environment.
void runShell(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution,
              const StartHook& started = {});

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
// The same with the output escaped, in parts, made only if somebody takes the whole output.
void broadcastFinishEscaped(const RunContext& ctx, session::TerminalSession& session,
                            const session::Execution& execution,
                            const std::function<std::vector<Part>()>& escapedOutput);

// Log lines of the command machinery carry this tag.
inline constexpr const char* kLogTag = "<run> ";

}  // namespace murvel::run
