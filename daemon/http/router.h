// The route table: exact routes match their path only; subtree routes (ending in "/") match
// below themselves, and their bare path is redirected to them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "http/message.h"

namespace murvel::http {

using Handler = std::function<Response(const Request&)>;

class Router {
 public:
  void exact(std::string path, Handler handler);
  void subtree(std::string prefix, Handler handler);
  Response dispatch(const Request& req) const;

 private:
  std::map<std::string, Handler> exact_;
  std::map<std::string, Handler> subtree_;
};

Response notFound();
Response redirect(std::string location, int status = 301);
// Percent-escapes what may not stand in a URL path.
std::string escapePath(std::string_view path);
// The request path cleaned, keeping a final "/".
std::string cleanRequestPath(const std::string& path);

}  // namespace murvel::http
