/*
 * Serves the web app's files and the /view/ pages. A /view/ path names a terminal, and the app's
 * index page is served for it only when that session is open to other machines.
 */
#include "assets/server.h"
#include "http/reply.h"
#include "routes/routes.h"

namespace murvel::routes {
namespace {

// Splits on every '/' and keeps empty pieces: "/view/abc" gives "", "view", "abc", and
// "/view/abc/" adds a fourth, empty piece.
std::vector<std::string> splitKeepingEmpty(const std::string& path) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    pieces.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return pieces;
    start = slash + 1;
  }
}

// The index page, exactly as /va/ answers it.
http::Response serveAppView(Daemon& d, const http::Request& req) {
  // The copy keeps every other field of the request; only its target, path and query change.
  http::Request index = req;
  index.target = "/va/";
  index.path = "/va/";
  index.query.clear();
  return apphostHandler(d, index);
}

}  // namespace

http::Response apphostHandler(Daemon& d, const http::Request& req) { return assets::FileServer(d.appAssets)(req); }

http::Response handleAppView(Daemon& d, const http::Request& req) {
  auto pieces = splitKeepingEmpty(req.path);
  // Only "/view/<termID>" and "/view/<termID>/<one piece>" pass. Deeper paths and "/view/" alone
  // get a bare 404 body.
  if (pieces.size() != 3 && pieces.size() != 4) {
    http::Response res;
    res.status = 404;
    res.body = "404!";
    return res;
  }
  const std::string& termID = pieces[2];
  auto session = d.terminals.find(termID);
  http::Response res;
  // An unknown ID is a 400, while a session not open to other machines is a 404; both name the ID.
  if (!session) return http::webErr(res, 400, "invalid termID", termID), res;
  if (!session->openToOtherMachines()) return http::webErr(res, 404, "invalid termID", termID), res;
  return serveAppView(d, req);
}

}  // namespace murvel::routes
