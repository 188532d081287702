#include "http/access.h"
#include "http/reply.h"
#include "platform/network.h"
#include "routes/routes.h"

namespace murvel::routes {
namespace {

constexpr const char* kPort = "6624";

Result<std::shared_ptr<session::TerminalSession>> sessionOf(Daemon& d, const http::Request& req) {
  auto body = json::parseStringObject(req.body);
  if (!body) return prependError(body.error(), "couldn't parse request body");
  auto termID = body->find("termID");
  if (termID == body->end()) return Error("bad request: no termID");
  auto session = d.terminals.find(termID->second);
  if (!session) return Error("invalid termID");
  return session;
}

// The error text before the first ": " is the reply; the rest goes to the log.
http::Response badRequest(const Error& err) {
  http::Response res = http::jsonResponse();
  const std::string& text = err.text();
  size_t colon = text.find(": ");
  if (colon == std::string::npos) {
    http::webErr(res, 400, text);
  } else {
    http::webErr(res, 400, text.substr(0, colon), text.substr(colon + 2));
  }
  return res;
}

}  // namespace

http::Response handleShareableHostport(Daemon&, const http::Request& req) {
  http::Response res = http::jsonResponse();
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "get the shareable address");
  auto address = platform::firstExternalIPv4();
  if (!address) return http::webErr(res, 500, "failed to get ip address", address.error().text()), res;
  std::string hostport = address->empty() ? "" : *address + ":" + kPort;
  res.body = json::Writer().beginObject().member("hostport", hostport).endObject().take();
  return res;
}

http::Response handleStopSharing(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "stop sharing");
  auto session = sessionOf(d, req);
  if (!session) return badRequest(session.error());
  {
    std::lock_guard lock((*session)->stateMutex);
    (*session)->metadata.share = session::ShareAudience{};
  }
  (void)(*session)->broadcast(R"({"type":"stopSharing"})");
  http::Response res = http::jsonResponse();
  res.body = R"({"sharing":false})";
  return res;
}

// Opens the session to watchers on other machines, at /view/<termID> of this machine's address.
http::Response handleShareLocal(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "share a terminal");
  auto session = sessionOf(d, req);
  if (!session) return badRequest(session.error());
  auto address = platform::firstExternalIPv4();
  std::string host = address && !address->empty() ? *address : "127.0.0.1";
  {
    std::lock_guard lock((*session)->stateMutex);
    (*session)->metadata.share.localLink = true;
  }
  http::Response res = http::jsonResponse();
  res.body = json::Writer()
                 .beginObject()
                 .member("success", true)
                 .member("shareURL", "http://" + host + ":" + kPort + "/view/" + (*session)->id())
                 .endObject()
                 .take();
  return res;
}

}  // namespace murvel::routes
