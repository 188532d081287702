#include "run/builtins.h"

#include <fmt/format.h>

#include "core/log.h"
#include "prompt/prompt.h"
#include "run/paths.h"
#include "session/messages.h"

namespace murvel::run {

void runBuiltinCd(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution) {
  if (auto err = broadcastStart(*session, *execution)) {
    log::printf("{}Error broadcasting cmdStart {}", kLogTag, err->text());
    return;
  }
  std::string destination;
  {
    std::lock_guard lock(session->stateMutex);
    const auto& argv = execution->parsedCmd.argv;
    destination = argv.size() < 2 ? ctx.homeDir
                                  : expandPath(argv[1], session->metadata.envStr("HOME"), session->metadata.dir);
  }
  if (!dirExists(destination)) {
    if (auto err = finishPrint(ctx, session, execution, "No such directory: " + destination)) {
      log::printf("{}Error broadcasting cmdFinish {}", kLogTag, err->text());
    }
    return;
  }
  {
    std::lock_guard lock(session->stateMutex);
    session->metadata.dir = destination;
  }
  if (auto err = broadcastFinish(ctx, *session, *execution, "")) {
    log::printf("{}cd: unable to marshal response: {}", kLogTag, err->text());
  } else {
    log::printf("{}cd: success", kLogTag);
  }
}

void runBuiltinExit(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution) {
  (void)session->broadcast(session::exitSession(execution->execID));
  if (ctx.terminals.remove(session->id())) {
    log::printf("{}exited session {}", kLogTag, session->id());
  } else {
    log::printf("{}exit: invalid session {}", kLogTag, session->id());
  }
}

bool ensureArgs(const RunContext& ctx, size_t count, const SessionPtr& session, const ExecutionPtr& execution) {
  const auto& argv = execution->parsedCmd.argv;
  if (argv.size() == count + 1) return true;
  std::string message = fmt::format("{} expects {} argument(s), got {}", argv.empty() ? "" : argv[0], count,
                                    argv.empty() ? 0 : argv.size() - 1);
  if (auto err = finishPrint(ctx, session, execution, message)) {
    log::printf("{}connect: unable to marshal response: {}", kLogTag, err->text());
  } else {
    log::printf("{}connect: failed (wrong number of arguments", kLogTag);
  }
  return false;
}

}  // namespace murvel::run
