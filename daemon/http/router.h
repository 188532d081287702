// The route table: exact routes match their path only; subtree routes (ending in "/") match
// below themselves, and their bare path is redirected to them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "http/message.h"

namespace murvel::http {

using Handler = std::function<Response(const Request&)>;

// Who may reach a `/1/` route: the machine itself only (its handler refuses everyone else
// before anything else), or also other machines (for shared sessions).
enum class Senders { thisMachine, anyMachine };

class Router {
 public:
  void exact(std::string path, Handler handler, Senders senders = Senders::thisMachine);
  void subtree(std::string prefix, Handler handler);
  // For a public service rather than the daemon: no route is kept to this machine or its
  // user, and no Host is refused; each handler judges its senders itself.
  void serveEveryone() { everyone_ = true; }
  Response dispatch(const Request& req) const;
  // The refusal of a request judged from its header alone (the body not yet read): a foreign
  // page, another user of this machine, or another machine on a route of this machine only.
  std::optional<Response> admit(const Request& head) const;

 private:
  std::optional<Response> refuse(const Request& req) const;

  std::map<std::string, Handler> exact_;
  std::map<std::string, Handler> subtree_;
  std::set<std::string> openToOtherMachines_;
  bool everyone_ = false;
};

Response notFound();
Response redirect(std::string location, int status = 301);
// Percent-escapes what may not stand in a URL path.
std::string escapePath(std::string_view path);
// The request path cleaned, keeping a final "/".
std::string cleanRequestPath(const std::string& path);

}  // namespace murvel::http
