/*
 * Creates terminal sessions and lets senders watch them. /1/init makes a session with fresh IDs
 * and registers it. /1/view returns a session's serialized state. /1/connect upgrades to a
 * websocket that joins the session's recipients. View and connect pick the session through
 * watchableSession, so a sender on another machine reaches only a session open to other machines.
 */
#include <fmt/format.h>

#include "core/log.h"
#include "http/access.h"
#include "http/reply.h"
#include "platform/random.h"
#include "prompt/prompt.h"
#include "routes/routes.h"
#include "session/messages.h"

namespace murvel::routes {

http::Response handleInit(Daemon& d, const http::Request& req) {
  http::Response res = http::jsonResponse();
  if (!http::fromLocalMachine(req)) {
    http::webErr(res, 403, "attempt to init from remote address", req.remoteAddress);
    return res;
  }
  auto termID = platform::newUUID();
  // The second UUID is asked for only when the first succeeded; otherwise nextExecID holds the
  // first one's error. The error reported below is therefore whichever call failed first.
  auto nextExecID = termID ? platform::newUUID() : termID;
  if (!termID || !nextExecID) {
    http::webErr(res, 500, "unable to make terminal id", (termID ? nextExecID : termID).error().text());
    return res;
  }
  session::TerminalMetadata metadata;
  metadata.id = *termID;
  metadata.dir = d.config.homeDir;
  metadata.hostname = d.config.hostname;
  metadata.nextExecID = *nextExecID;
  metadata.env = d.config.makeEnv();
  // The prompt is built twice from the same metadata, once for the session and once for the reply.
  auto session = std::make_shared<session::TerminalSession>(
      metadata, prompt::makePrompt(metadata, std::nullopt, d.config.homeDir), d.config.scrollbackLimit);
  // The session is in the registry before the reply goes out, so the ID the page receives can
  // already be found.
  d.terminals.insert(session);
  res.body = session::initReply(prompt::makePrompt(metadata, std::nullopt, d.config.homeDir), metadata);
  return res;
}

http::Response handleView(Daemon& d, const http::Request& req) {
  http::Response res = http::jsonResponse();
  auto body = json::parseObject(req.body);
  if (!body) {
    http::webErr(res, 400, "couldn't parse request", body.error().text());
    return res;
  }
  auto termID = body->find("termID");
  // termID must be a JSON string; a missing member and a non-string one get the same 400.
  if (termID == body->end() || !termID->is_string()) {
    http::webErr(res, 400, "no termID provided");
    return res;
  }
  auto session = watchableSession(d, req, termID->get<std::string>());
  // An unknown ID and a session hidden from a remote sender get the same 400.
  if (!session) {
    http::webErr(res, 400, "invalid termID provided", termID->get<std::string>());
    return res;
  }
  res.body = session->serialize();
  return res;
}

http::Response handleConnect(Daemon& d, const http::Request& req) {
  http::Response res;
  // Here the termID comes from the query, not the body, and it must appear exactly once.
  auto ids = req.queryValues("termID");
  if (ids.empty()) {
    http::webErr(res, 400, "no termID provided");
    return res;
  }
  if (ids.size() > 1) {
    http::webErr(res, 400, "multiple termIDs provided");
    return res;
  }
  auto session = watchableSession(d, req, ids[0]);
  if (!session) {
    http::webErr(res, 400, "invalid termID provided", ids[0]);
    return res;
  }
  const bool fromOtherMachine = !http::fromLocalMachine(req);
  // "lean=1": the page draws from the pieces and needs no repeat of the whole output.
  const auto lean = req.queryValues("lean");
  // Only a single "lean" value of exactly "1" turns it on; "lean=true", or two values, leave it
  // off.
  const bool wantsLean = lean.size() == 1 && lean[0] == "1";
  // The recipient is added only once the websocket upgrade is done. Whether the sender is on
  // another machine, and the lean choice, are fixed now, when the request is handled.
  res.upgrade = [session, fromOtherMachine, wantsLean](std::shared_ptr<http::WebSocket> watcher) {
    session->addRecipient(std::move(watcher), fromOtherMachine, wantsLean);
  };
  return res;
}

}  // namespace murvel::routes
