/*
 * Turns a request path into an answer. A path that is not already clean is redirected to its
 * escaped clean form, and control routes under "/1/" may then be refused. After that, an exact
 * route, the longest subtree prefix, a redirect that adds "/" or a 404 answers, in that order;
 * admit applies the same refusal before the body is read.
 */
#include "http/router.h"

#include <fmt/format.h>

#include <cctype>

#include "core/path.h"

#include "http/access.h"
#include "http/reply.h"

namespace murvel::http {

// The cleaned request path keeps a final "/", which selects subtree routes.
std::string cleanRequestPath(const std::string& path) {
  std::string clean = murvel::cleanPath(path);
  // "/va/./x/" becomes "/va/x/"; "/" itself gets no second slash.
  if (clean != "/" && !path.empty() && path.back() == '/') clean += '/';
  return clean;
}

std::string escapePath(std::string_view path) {
  static constexpr std::string_view kKept = "-_.~$&+,/:;=@";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      // Anything else, '%' included, becomes two upper-case hex digits: '\r' gives "%0D", '?'
      // gives "%3F".
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Response notFound() {
  Response res;
  res.status = 404;
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.body = "404 page not found";
  return res;
}

Response redirect(std::string location, int status) {
  Response res;
  res.status = status;
  res.setHeader("Location", std::move(location));
  return res;
}

void Router::exact(std::string path, Handler handler, Senders senders) {
  if (senders == Senders::anyMachine) openToOtherMachines_.insert(path);
  exact_[std::move(path)] = std::move(handler);
}

void Router::subtree(std::string prefix, Handler handler) {
  subtree_[std::move(prefix)] = std::move(handler);
}

Response Router::dispatch(const Request& req) const {
  std::string path = req.path.empty() ? "/" : req.path;
  if (path[0] != '/') path = "/" + path;
  std::string clean = cleanRequestPath(path);
  // "//1//run" redirects to "/1/run" before any refusal check, while "1/run" only gained its
  // leading slash and goes on.
  if (clean != path) {
    // The path was percent-decoded: escape it again, so that it cannot end the header or
    // gain a query.
    const std::string location = escapePath(clean);
    return redirect(req.query.empty() ? location : location + "?" + req.query);
  }
  if (auto refusal = refuse(req)) return std::move(*refusal);
  if (auto it = exact_.find(path); it != exact_.end()) return it->second(req);
  // The longest subtree prefix wins.
  for (auto it = subtree_.rbegin(); it != subtree_.rend(); ++it) {
    if (path.rfind(it->first, 0) == 0) return it->second(req);
  }
  // "/va" is redirected to "/va/" when that subtree exists.
  if (subtree_.count(path + "/")) return redirect(path + "/");
  return notFound();
}

std::optional<Response> Router::refuse(const Request& req) const {
  if (everyone_ || req.path.rfind("/1/", 0) != 0) return std::nullopt;
  auto refusal = refuseForeignPage(req);
  // The foreign-page check comes first, so its text wins when both apply.
  if (!refusal && req.fromOtherUser) refusal = "request refused: connection from another user";
  if (!refusal) return std::nullopt;
  Response res = jsonResponse();
  webErr(res, 403, *refusal, req.remoteAddress);
  return res;
}

std::optional<Response> Router::admit(const Request& head) const {
  if (auto refusal = refuse(head)) return refusal;
  // Nothing more is judged here for a public service, a path outside "/1/", a sender on this
  // machine, or a route opened to any machine by its exact path.
  if (everyone_ || head.path.rfind("/1/", 0) != 0 || fromLocalMachine(head) || openToOtherMachines_.count(head.path)) {
    return std::nullopt;
  }
  // Handlers of this machine's routes refuse other senders first, without the body.
  return dispatch(head);
}

}  // namespace murvel::http
