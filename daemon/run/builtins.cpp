/*
 * Runs the builtins that act on the session instead of starting a program: changing its directory,
 * ending it, and checking how many arguments a builtin got.
 */
#include "run/builtins.h"

#include <fmt/format.h>

#include "core/log.h"
#include "prompt/prompt.h"
#include "run/paths.h"
#include "session/messages.h"

namespace murvel::run {

void runBuiltinCd(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution) {
  broadcastStart(*session, *execution);
  const auto& argv = execution->parsedCmd.argv;
  const session::TerminalMetadata metadata = session->metadata();
  const std::string destination =
      argv.size() < 2 ? ctx.homeDir : expandPath(argv[1], metadata.envStr("HOME"), metadata.dir);
  // A missing directory finishes the execution with a message and leaves the session directory
  // unchanged.
  if (!dirExists(destination)) return finishPrint(ctx, session, execution, "No such directory: " + destination);
  session->setDir(destination);
  broadcastFinish(ctx, *session, *execution, "");
  log::printf("{}cd: success", kLogTag);
}

void runBuiltinExit(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution) {
  session->broadcast(session::exitSession(execution->execID));
  // The exit message is broadcast before removal. A false result from remove is only logged.
  if (ctx.terminals.remove(session->id())) {
    log::printf("{}exited session {}", kLogTag, session->id());
  } else {
    log::printf("{}exit: invalid session {}", kLogTag, session->id());
  }
}

bool ensureArgs(const RunContext& ctx, size_t count, const SessionPtr& session, const ExecutionPtr& execution) {
  const auto& argv = execution->parsedCmd.argv;
  // The count excludes the command word, so a count of 1 accepts "cd x" (argv size 2). Empty argv
  // reports an empty name and 0 arguments.
  if (argv.size() == count + 1) return true;
  std::string message = fmt::format("{} expects {} argument(s), got {}", argv.empty() ? "" : argv[0], count,
                                    argv.empty() ? 0 : argv.size() - 1);
  finishPrint(ctx, session, execution, message);
  log::printf("{}connect: failed (wrong number of arguments", kLogTag);
  return false;
}

}  // namespace murvel::run
