#include <unistd.h>

#include <errno.h>
#include <string.h>

#include <fmt/format.h>

#include <thread>

#include "core/log.h"
#include "http/access.h"
#include "http/reply.h"
#include "platform/random.h"
#include "routes/command_request.h"
#include "routes/routes.h"
#include "session/messages.h"

namespace murvel::routes {
namespace {

// Compares the execID, records the execution and renews nextExecID as one step, so that of
// two requests with the same execID exactly one is accepted. Null after writing the error reply.
run::ExecutionPtr acceptLine(session::TerminalSession& s, const CommandRequest& cmd, http::Response& res) {
  std::lock_guard lock(s.stateMutex);
  if (cmd.execID != s.metadata.nextExecID) {
    http::webErr(res, 400, "invalid execID",
                 fmt::format("execID ({}) did not match NextExecID ({})", cmd.execID, s.metadata.nextExecID));
    return nullptr;
  }
  auto next = platform::newUUID();
  if (!next) return http::webErr(res, 500, "unable to make the next execID", next.error().text()), nullptr;
  auto e = std::make_shared<session::Execution>();
  e->execID = cmd.execID;
  e->invocation = cmd.cmd;
  e->parsedCmd = cmd.parsedCmd;
  e->prompt = s.currentPrompt;
  e->dir = s.metadata.dir;
  e->hostname = s.metadata.hostname;
  s.execHist.push_back(e);
  s.metadata.nextExecID = *next;
  return e;
}

void startRun(Daemon& d, std::shared_ptr<session::TerminalSession> s, run::ExecutionPtr e) {
  std::thread([ctx = d.runContext(), s, e] {
    try {
      run::runCommand(ctx, s, e);
    } catch (const std::exception& ex) {
      log::printf("{}command thread failed: {}", run::kLogTag, ex.what());
    }
  }).detach();
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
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
  auto execution = acceptLine(*session, *cmd, res);
  if (!execution) return res;
  {
    std::lock_guard lock(session->stateMutex);
    res.body = session::serializedExecution(*execution);
  }
  // The line runs once its reply has gone out; a reply that cannot be written runs nothing.
  res.afterReply = [&d, session, execution, line = cmd->cmd](const MaybeError& writeError) {
    if (writeError) {
      log::printf("Error writing responseData: {}", writeError->text());
      return;
    }
    log::printf("{} running command: {}", session->metadata.hostname, line);
    startRun(d, session, execution);
    (void)d.commandHistory.pushHistory({line, execution->dir, execution->hostname});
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
  const std::string* execID = field("execID");
  if (!execID) return http::webErr(res, 400, "bad request: no execID"), res;
  const std::string* input = field("input");
  if (!input) return http::webErr(res, 400, "bad request: no input"), res;

  int fd = -1;
  {
    std::lock_guard lock(session->stateMutex);
    auto& hist = session->execHist;
    if (hist.empty() || hist.back()->execID != *execID) {
      return http::webErr(res, 400, "bad request: execID is not current execution"), res;
    }
    const auto& current = *hist.back();
    if (current.pid < 0) return http::webErr(res, 400, "no-op: lastExec doesn't have a cmd"), res;
    // The program may be gone already; then the input is dropped.
    if (!current.waited && current.ptmx >= 0) fd = ::dup(current.ptmx);
  }
  if (fd >= 0) {
    bool ok = writeAll(fd, *input);
    int err = errno;
    ::close(fd);
    if (!ok) return http::webErr(res, 500, std::string("error writing ^C to pty:") + strerror(err)), res;
  }
  res.body = http::kSuccessJSON;
  return res;
}

}  // namespace murvel::routes
