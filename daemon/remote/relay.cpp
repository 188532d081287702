/*
 * Relays a remote terminal's websocket messages into the local session and brings the session home
 * when the remote exits or the connection ends. The handlers feed onMessage and onEnd, which
 * buffer under relayMutex_ until attach. Then relay parses each message, broadcasts it, records
 * cmdStart lines in the history, and turns exitSession into returnHome. returnHome switches the
 * session local, broadcasts a finished execution and closes the link. The home_ flag, set only
 * there, makes a later connection end only log.
 */
#include "remote/relay.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/log.h"
#include "platform/random.h"
#include "prompt/prompt.h"
#include "session/messages.h"

namespace murvel::remote {
namespace {

constexpr const char* kTag = "<remoteReadLoop> ";

std::string textMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  // Missing or non-string members give an empty string, so the type comparisons below fail
  // quietly.
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The start of the execution that brings the session home: no prompt, as the remote line had one.
std::string homecomingStart(const std::string& execID, const std::string& cmd, const std::string& dir,
                            const std::string& remoteHost) {
  json::Writer w;
  w.beginObject().member("type", "cmdStart").member("execID", execID).member("cmd", cmd).member("dir", dir);
  // The prompt member is written as JSON null, not left out.
  w.key("prompt").null();
  w.member("hostname", remoteHost).endObject();
  return w.take();
}

}  // namespace

RemoteReadLoop::RemoteReadLoop(run::RunContext ctx, std::weak_ptr<session::TerminalSession> session,
                               std::string host, std::string remoteHost)
    : ctx_(std::move(ctx)),
      session_(std::move(session)),
      host_(std::move(host)),
      remoteHost_(std::move(remoteHost)) {}

net::WebSocketHandlers RemoteReadLoop::handlers() {
  // The handlers capture a shared_ptr, so the loop lives as long as the websocket keeps them;
  // shared_from_this needs the loop already owned by a shared_ptr.
  auto self = shared_from_this();
  return {[self](std::string_view message, bool binary) { self->onMessage(message, binary); },
          [self](const net::WebSocketEnd& end) { self->onEnd(end); }};
}

void RemoteReadLoop::attach(std::weak_ptr<session::RemoteLink> link) {
  std::lock_guard lock(relayMutex_);
  link_ = std::move(link);
  attached_ = true;
  // std::exchange empties early_ while its messages are relayed in arrival order; the lock keeps
  // newer messages from passing them.
  for (const auto& message : std::exchange(early_, {})) relay(message);
  if (endedEarly_) {
    auto id = platform::newUUID();
    // An end seen before attach is acted on here; if no UUID can be made, the execID "lost" is
    // used.
    returnHome(id ? *id : "lost", "", "lost connection to " + host_);
  }
}

void RemoteReadLoop::onMessage(std::string_view message, bool binary) {
  std::lock_guard lock(relayMutex_);
  if (attached_) return relay(std::string(message));
  early_.emplace_back(message);
}

void RemoteReadLoop::onEnd(const net::WebSocketEnd& end) {
  std::lock_guard lock(relayMutex_);
  // After an exit brought the session home, the connection's end is expected and only logged.
  if (home_) return log::printf("{}connection to {} closed", kTag, remoteHost_);
  log::printf("{}error getting next message reader: {}", kTag, end.closedByPeer ? "closed by the remote" : end.reason);
  if (!attached_) {
    endedEarly_ = true;
    return;
  }
  auto id = platform::newUUID();
  returnHome(id ? *id : "lost", "", "lost connection to " + host_);
}

void RemoteReadLoop::relay(const std::string& message) {
  // Parsing without exceptions: bad input comes back as a discarded value instead of throwing.
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    // The text itself could be anything, of any size: the length tells enough.
    log::printf("{}unable to parse message from remote {}: {} bytes", kTag, remoteHost_, message.size());
    return;
  }
  const std::string type = textMember(parsed, "type");
  log::printf("{}received {} ({} bytes) from {}", kTag, log::clip(type, 40), message.size(), remoteHost_);
  if (type == "exitSession") {
    log::printf("{}recv exit message", kTag);
    auto execID = parsed.find("execID");
    // Malformed exits are dropped without being broadcast, so the session stays remote.
    if (execID == parsed.end()) return log::printf("{}no execID in exitSession message :(", kTag);
    if (!execID->is_string()) return log::printf("{}execID in exitSession message was not a string :(", kTag);
    return returnHome(execID->get<std::string>(), "exit", "closed connection");
  }
  auto session = session_.lock();
  if (!session) return;
  session->broadcast(message);
  // Only cmdStart lines are recorded, and only when a history is configured.
  if (type != "cmdStart" || !ctx_.history) return;
  const std::string cmd = textMember(parsed, "cmd");
  if (cmd.empty()) return;
  // The remote directory and host are stored, so history shows where the command really ran.
  if (auto err = ctx_.history->pushHistory({cmd, textMember(parsed, "dir"), textMember(parsed, "hostname")})) {
    log::printf("<db> error saving history: {}", err->text());
  }
}

void RemoteReadLoop::returnHome(const std::string& execID, const std::string& cmd, const std::string& output) {
  auto session = session_.lock();
  auto link = link_.lock();
  // Once only: after an exit the connection's end finds the session home already.
  if (!session || !link || !session->comeHome(link.get())) return;
  home_ = true;
  // The directory comes from the session's metadata after comeHome, meaning the local one.
  session->broadcast(homecomingStart(execID, cmd, session->metadata().dir, remoteHost_));
  session->broadcast(session::printedUpdate(execID, output));
  // The link is closed only after the start and output went out, so watchers see the whole
  // homecoming.
  link->close();
  session::Execution homecoming;
  homecoming.execID = execID;
  homecoming.invocation = cmd;
  session::Prompt prompt = prompt::updatePrompt(*session, ctx_.homeDir);
  std::string escaped;
  // The output is JSON-escaped before it becomes a raw part of the cmdFinish message.
  json::appendEscaped(escaped, output);
  // nextExecID is the local session's own, so the next line typed runs here.
  session->broadcast(session::cmdFinish(homecoming, prompt, session->metadata().nextExecID, {makePart(escaped)}));
  log::printf("{}successfully closed connection to {}", kTag, remoteHost_);
}

}  // namespace murvel::remote
