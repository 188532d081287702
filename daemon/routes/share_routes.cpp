/*
 * Handles sharing a terminal, and every handler first refuses senders on other machines. Local
 * sharing marks the session's audience as a local link and returns a /view/ URL on this machine's
 * address and port 6624. Stopping sharing acts on the session itself. Audiences and cloud sharing
 * are passed to the cloud sharing object.
 */
#include "cloud/sharing.h"
#include "http/access.h"
#include "http/reply.h"
#include "platform/network.h"
#include "routes/routes.h"

namespace murvel::routes {
namespace {

// The port written into every address handed out here.
constexpr const char* kPort = "6624";

// The session named by the body's "termID"; null after writing the error reply.
std::shared_ptr<session::TerminalSession> sessionOf(Daemon& d, const http::Request& req, http::Response& res) {
  auto body = json::parseStringObject(req.body);
  // Each failure writes its error into res before returning null, so callers only return res.
  if (!body) return http::webErr(res, 400, "couldn't parse request body", body.error().text()), nullptr;
  auto termID = body->find("termID");
  if (termID == body->end()) return http::webErr(res, 400, "bad request: no termID"), nullptr;
  auto session = d.terminals.find(termID->second);
  if (!session) return http::webErr(res, 400, "invalid termID", termID->second), nullptr;
  return session;
}

}  // namespace

http::Response handleShareableHostport(Daemon&, const http::Request& req) {
  http::Response res = http::jsonResponse();
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "get the shareable address");
  auto address = platform::firstExternalIPv4();
  if (!address) return http::webErr(res, 500, "failed to get ip address", address.error().text()), res;
  // An empty address gives an empty hostport rather than ":6624", while failing to get an address
  // is a 500.
  std::string hostport = address->empty() ? "" : *address + ":" + kPort;
  res.body = json::Writer().beginObject().member("hostport", hostport).endObject().take();
  return res;
}

http::Response handleStopSharing(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "stop sharing");
  http::Response res = http::jsonResponse();
  auto session = sessionOf(d, req, res);
  if (!session) return res;
  session->stopSharing();
  // The reply is fixed and does not read the session's state back.
  res.body = R"({"sharing":false})";
  return res;
}

http::Response handleShareAudiences(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "get share audiences");
  return cloudAnswer(d.sharing.audiences(req.body));
}

http::Response handleStartSharing(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "share a terminal");
  return cloudAnswer(d.sharing.start(req.body));
}

// Opens the session to watchers on other machines, at /view/<termID> of this machine's address.
http::Response handleShareLocal(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "share a terminal");
  http::Response res = http::jsonResponse();
  auto session = sessionOf(d, req, res);
  if (!session) return res;
  auto address = platform::firstExternalIPv4();
  std::string host = address && !address->empty() ? *address : "127.0.0.1";
  // The current audience is read, only localLink is set, and it is written back, so every other
  // audience setting stays as it was.
  session::ShareAudience audience = session->share();
  audience.localLink = true;
  session->setShare(audience);
  res.body = json::Writer()
                 .beginObject()
                 .member("success", true)
                 .member("shareURL", "http://" + host + ":" + kPort + "/view/" + session->id())
                 .endObject()
                 .take();
  return res;
}

}  // namespace murvel::routes
