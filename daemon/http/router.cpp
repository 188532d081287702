#include "http/router.h"

#include <vector>

#include "http/access.h"
#include "http/reply.h"

namespace murvel::http {

std::string cleanPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    std::string piece = path.substr(i, slash - i);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    i = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  if (out.empty()) return "/";
  if (path.size() > 1 && path.back() == '/') out += '/';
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

void Router::exact(std::string path, Handler handler) { exact_[std::move(path)] = std::move(handler); }

void Router::subtree(std::string prefix, Handler handler) {
  subtree_[std::move(prefix)] = std::move(handler);
}

Response Router::dispatch(const Request& req) const {
  std::string path = req.path.empty() ? "/" : req.path;
  if (path[0] != '/') path = "/" + path;
  std::string clean = cleanPath(path);
  if (clean != path) {
    return redirect(req.query.empty() ? clean : clean + "?" + req.query);
  }
  if (path.rfind("/1/", 0) == 0) {
    if (auto refusal = refuseForeignPage(req)) {
      Response res = jsonResponse();
      webErr(res, 403, *refusal, req.remoteAddress);
      return res;
    }
  }
  if (auto it = exact_.find(path); it != exact_.end()) return it->second(req);
  // The longest subtree prefix wins.
  for (auto it = subtree_.rbegin(); it != subtree_.rend(); ++it) {
    if (path.rfind(it->first, 0) == 0) return it->second(req);
  }
  if (subtree_.count(path + "/")) return redirect(path + "/");
  return notFound();
}

}  // namespace murvel::http
