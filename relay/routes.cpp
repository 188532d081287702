/*
 * Turns HTTP requests into calls on the Relay's accounts, GitHub sign-in and shares, and turns
 * their ApiReply or PageReply into an http::Response. Routes that need a user go through signedIn,
 * which fills the response with the refusal when there is none. The daemon's feed and each viewer
 * become WebSocket upgrades. The checks run first, so a refusal is an ordinary HTTP answer, and
 * the upgrade callback then hands the connection to Shares. Pages under /view/ and /va/ come from
 * the web client's asset tree.
 */
#include "routes.h"

#include "assets/server.h"
#include "core/log.h"
#include "http/reply.h"

namespace murvel::relay {
namespace {

using http::Request;
using http::Response;

Response fromApi(ApiReply reply) {
  Response res = http::jsonResponse();
  res.status = reply.status;
  res.body = std::move(reply.body);
  return res;
}

// The content type is HTML even when `location` makes this a redirect.
Response fromPage(PageReply reply) {
  Response res;
  res.status = reply.status;
  if (!reply.location.empty()) res.setHeader("Location", reply.location);
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  res.body = std::move(reply.html);
  return res;
}

std::string token(const Request& req) { return bearerToken(req.header("Authorization")); }

// Only the first of repeated values is used; an absent parameter gives an empty string.
std::string firstQuery(const Request& req, std::string_view name) {
  auto values = req.queryValues(name);
  return values.empty() ? "" : values.front();
}

// The signed-in user of the request, or the refusal in `res`.
std::optional<User> signedIn(Relay& r, const Request& req, Response& res) {
  // A store failure gives 500 and no matching user gives 401. In both cases the returned optional
  // is empty and `res` holds the refusal; otherwise `res` is left untouched.
  auto user = r.accounts.authenticate(token(req));
  if (!user) {
    log::printf("store: {}", user.error().text());
    res = fromApi(refusal(500, "the relay could not reach its database"));
    return std::nullopt;
  }
  if (!*user) res = fromApi(refusal(401, refusals::kBadToken));
  return *user;
}

Response audiences(Relay& r, const Request& req) {
  Response res;
  if (!signedIn(r, req, res)) return res;
  return fromApi({200, R"({"success":true,"audiences":[{"label":"Anyone with the link","value":{"publicLink":true}}]})"});
}

Response share(Relay& r, const Request& req) {
  Response res;
  auto user = signedIn(r, req, res);
  if (!user) return res;
  return fromApi(r.shares.registerShare(*user, req.body));
}

// The daemon's feed of one shared terminal.
Response shareConn(Relay& r, const Request& req) {
  Response res;
  auto user = signedIn(r, req, res);
  if (!user) return res;
  ApiReply refused;
  // Checked before upgrading, so an unshared or foreign terminal gets a plain JSON refusal.
  auto share = r.shares.feedable(*user, firstQuery(req, "termID"), refused);
  if (!share) return fromApi(refused);
  // The lambda keeps the Share alive through its shared_ptr; Shares itself is held by reference
  // and must outlive every connection.
  res.upgrade = [&shares = r.shares, share](std::shared_ptr<http::WebSocket> conn) {
    // The connection's address identifies it. fromDaemon ignores messages whose sink is no longer
    // the share's feed, so text sent before attachFeed, or from a connection that was replaced, is
    // dropped.
    const MessageSink* feed = conn.get();
    conn->onText([&shares, share, feed](std::string text) { shares.fromDaemon(share, feed, text); });
    shares.attachFeed(share, conn);
    log::line("share-conn: daemon connected");
  };
  return res;
}

// /1/view and /1/connect answer unknown and ended shares as the daemon answers unknown terminals.
Response view(Relay& r, const Request& req) {
  Response res = http::jsonResponse();
  auto object = json::parseObject(req.body);
  if (!object) return http::webErr(res, 400, "couldn't parse request"), res;
  auto id = object->find("termID");
  if (id == object->end() || !id->is_string()) return http::webErr(res, 400, "no termID provided"), res;
  auto snapshot = r.shares.snapshot(id->get<std::string>());
  if (!snapshot) return http::webErr(res, 400, "invalid termID provided", log::clip(id->get<std::string>(), 12)), res;
  res.body = std::move(*snapshot);
  return res;
}

Response connect(Relay& r, const Request& req) {
  Response res = http::jsonResponse();
  auto ids = req.queryValues("termID");
  if (ids.empty()) return http::webErr(res, 400, "no termID provided"), res;
  if (ids.size() > 1) return http::webErr(res, 400, "multiple termIDs provided"), res;
  // The share can still end before the upgrade runs, so addViewer checks again.
  if (!r.shares.isLive(ids[0])) return http::webErr(res, 400, "invalid termID provided", log::clip(ids[0], 12)), res;
  // Viewers only watch: what they send is read and dropped.
  res.upgrade = [&shares = r.shares, id = ids[0]](std::shared_ptr<http::WebSocket> viewer) {
    if (!shares.addViewer(id, viewer)) viewer->close();
  };
  return res;
}

// The web client's page for /view/<shareID>, as the daemon serves it for local links.
Response viewPage(Relay& r, const Request& req) {
  // The subtree route guarantees the /view/ prefix. For /view/abc/x, rest is abc/x and id is abc;
  // without a further slash, find gives npos and id is all of rest.
  const std::string rest = req.path.substr(std::string_view("/view/").size());
  const std::string id = rest.substr(0, rest.find('/'));
  if (!r.shares.isLive(id)) {
    return fromPage({404, "<!doctype html><meta charset=\"utf-8\"><title>murvel relay</title>"
                          "<p>No terminal is shared at this link.</p>\n", ""});
  }
  // Any live share gets the client's index under /va/, with the request's query dropped.
  Request index = req;
  index.target = index.path = "/va/";
  index.query.clear();
  return assets::FileServer(r.appAssets)(index);
}

}  // namespace

void registerRoutes(http::Router& router, Relay& r) {
  router.serveEveryone();
  // Each handler is copied into its route and called with `r`, which is captured by reference, so
  // the Relay must outlive the router.
  auto api = [&](const char* path, auto handler) { router.exact(path, [&r, handler](const Request& req) { return handler(r, req); }); };
  api("/api/signup", [](Relay& r, const Request& req) { return fromApi(r.accounts.signup(req.body)); });
  api("/api/login", [](Relay& r, const Request& req) { return fromApi(r.accounts.login(req.body)); });
  api("/api/logout", [](Relay& r, const Request& req) { return fromApi(r.accounts.logout(token(req))); });
  api("/api/updateUser", [](Relay& r, const Request& req) { return fromApi(r.accounts.updateUser(token(req), req.body)); });
  api("/api/audiences", audiences);
  api("/api/share", share);
  api("/api/share-conn", shareConn);
  api("/oauth/github/init", [](Relay& r, const Request& req) { return fromPage(r.github.init(firstQuery(req, "nonce"))); });
  api("/oauth/github/callback", [](Relay& r, const Request& req) {
    return fromPage(r.github.callback(firstQuery(req, "code"), firstQuery(req, "state")));
  });
  api("/oauth/github/check", [](Relay& r, const Request& req) { return fromApi(r.github.check(req.body)); });
  api("/1/view", view);
  api("/1/connect", connect);
  // Other requests under /1/ that reach this handler get a 404 with a JSON error body.
  router.subtree("/1/", [](const Request&) {
    Response res = http::jsonResponse();
    res.status = 404;
    res.body = http::errorBody("a shared terminal is read only here");
    return res;
  });
  router.exact("/ping", [](const Request&) {
    Response res;
    res.body = "pong";
    return res;
  });
  router.exact("/", [](const Request&) {
    return fromPage({200, "<!doctype html><meta charset=\"utf-8\"><title>murvel relay</title>"
                          "<p>This is a murvel relay: shared terminals are watched at their links.</p>\n", ""});
  });
  router.subtree("/view/", [&r](const Request& req) { return viewPage(r, req); });
  router.subtree("/va/", [&r](const Request& req) { return assets::FileServer(r.appAssets)(req); });
}

}  // namespace murvel::relay
