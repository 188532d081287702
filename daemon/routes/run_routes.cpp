#include <fmt/format.h>

#include <utility>

#include "core/log.h"
#include "http/access.h"
#include "http/reply.h"
#include "platform/memory.h"
#include "platform/random.h"
#include "routes/command_request.h"
#include "routes/routes.h"
#include "session/messages.h"

namespace murvel::routes {
namespace {

constexpr size_t kLargeOutput = 1 << 20;

// Runs on the request's own thread once the reply is out (the connection reads its next
// request meanwhile). The line is logged and handed to the history once it has started, while
// its program gets going; its history row is written before its end, so a completion right
// after the end finds it. A failure ends the execution with the failure printed, so the page is
// never left waiting for a cmdFinish.
void runAfterReply(Daemon& d, run::SessionPtr s, run::ExecutionPtr e) {
  const auto ctx = d.runContext();
  bool recorded = false;
  auto record = [&] {
    if (std::exchange(recorded, true)) return;
    log::printf("{} running command: {}", e->hostname, log::clip(e->invocation));
    if (auto err = d.commandHistory.pushHistory({e->invocation, e->dir, e->hostname})) {
      log::printf("<db> error saving history: {}", err->text());
    }
  };
  try {
    run::runCommand(ctx, s, e, record);
    record();  // a line is recorded even on a path that never reported its start
    // A large output or an ended session leaves much freed memory behind.
    if (e->output.rawEnd() > kLargeOutput || !ctx.terminals.find(s->id())) platform::releaseFreeMemory();
  } catch (const std::exception& ex) {
    log::printf("{}command thread failed: {}", run::kLogTag, ex.what());
    try {
      record();
      run::finishPrint(ctx, s, e, std::string("error: ") + ex.what());
    } catch (...) {
    }
  }
}

http::Response refused(http::Response& res, const session::Refusal& refusal) {
  http::webErrDetail(res, refusal.status, refusal.text, refusal.detail);
  return res;
}

// The remote daemon's body goes back as it came, whatever its status there.
http::Response forwarded(http::Response& res, const std::variant<std::string, session::Refusal>& answer) {
  if (const auto* refusal = std::get_if<session::Refusal>(&answer)) return refused(res, *refusal);
  res.body = std::get<std::string>(answer);
  return res;
}

}  // namespace

http::Response handleRun(Daemon& d, const http::Request& req) {
  http::Response res = http::jsonResponse();
  if (!http::fromLocalMachine(req)) {
    http::webErr(res, 403, "attempt to run from remote address", req.remoteAddress);
    return res;
  }
  auto cmd = parseCommandRequest(req.body);
  if (!cmd) {
    http::webErr(res, 400, "error parsing request body", cmd.error().text());
    return res;
  }
  auto session = d.terminals.find(cmd->termID);
  if (!session) {
    http::webErr(res, 400, "invalid termID");
    return res;
  }
  if (auto answer = session->forwardIfRemote("/1/run", req.body)) return forwarded(res, *answer);
  auto accepted = session->acceptLine({cmd->execID, cmd->cmd, cmd->parsedCmd});
  if (auto* refusal = std::get_if<session::Refusal>(&accepted)) return refused(res, *refusal);
  auto execution = std::get<run::ExecutionPtr>(accepted);
  res.body = session->serializeExecution(*execution);
  // The line runs once its reply has gone out; a reply that cannot be written runs nothing.
  res.afterReply = [&d, session, execution](const MaybeError& writeError) {
    if (writeError) {
      log::printf("Error writing responseData: {}", writeError->text());
      return;
    }
    runAfterReply(d, session, execution);
  };
  return res;
}

http::Response handleRawInput(Daemon& d, const http::Request& req) {
  http::Response res = http::jsonResponse();
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "send input");
  auto body = json::parseStringObject(req.body);
  if (!body) {
    http::webErr(res, 400, "couldn't parse request body", body.error().text());
    return res;
  }
  auto field = [&](const char* name) -> const std::string* {
    auto it = body->find(name);
    return it == body->end() ? nullptr : &it->second;
  };
  const std::string* termID = field("termID");
  if (!termID) return http::webErr(res, 400, "bad request: no termID"), res;
  auto session = d.terminals.find(*termID);
  if (!session) return http::webErr(res, 400, "bad request: invalid termID"), res;
  // Keys for a remote program (Control-C above all) go to the remote daemon.
  if (auto answer = session->forwardIfRemote("/1/rawInput", req.body)) return forwarded(res, *answer);
  const std::string* execID = field("execID");
  if (!execID) return http::webErr(res, 400, "bad request: no execID"), res;
  const std::string* input = field("input");
  if (!input) return http::webErr(res, 400, "bad request: no input"), res;
  if (auto refusal = session->writeInput(*execID, *input)) return refused(res, *refusal);
  res.body = http::kSuccessJSON;
  return res;
}

// Sizes the terminal of the session's programs to the page's window.
http::Response handleResize(Daemon& d, const http::Request& req) {
  http::Response res = http::jsonResponse();
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "resize a terminal");
  auto body = json::parseObject(req.body);
  if (!body) return http::webErr(res, 400, "couldn't parse request body", body.error().text()), res;
  auto termID = body->find("termID");
  if (termID == body->end() || !termID->is_string()) return http::webErr(res, 400, "bad request: no termID"), res;
  auto session = d.terminals.find(termID->get<std::string>());
  if (!session) return http::webErr(res, 400, "invalid termID", termID->get<std::string>()), res;
  auto rows = body->find("rows");
  auto cols = body->find("cols");
  // The session judges the size; here only that it is a number it can hold.
  constexpr int kMaxHeld = 0xffff;
  if (rows == body->end() || cols == body->end() || !rows->is_number_integer() || !cols->is_number_integer() ||
      *rows < 0 || *cols < 0 || *rows > kMaxHeld || *cols > kMaxHeld) {
    return http::webErr(res, 400, "invalid size"), res;
  }
  session::WindowSize size{rows->get<unsigned short>(), cols->get<unsigned short>()};
  if (auto refusal = session->resize(size)) return refused(res, *refusal);
  res.body = http::kSuccessJSON;
  return res;
}

}  // namespace murvel::routes
