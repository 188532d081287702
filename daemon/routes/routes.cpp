/*
 * Builds the route table and the helpers that the handlers share: the run context, the check of
 * who may watch a session, the 403 reply to remote senders, and /ping. registerRoutes binds each
 * daemon handler to the Daemon by reference, so the Daemon must outlive the router.
 */
#include "routes/routes.h"

#include <fmt/format.h>

#include "http/access.h"
#include "http/reply.h"
#include "remote/connect.h"

namespace murvel::routes {

run::RunContext Daemon::runContext() const {
  // The context carries the registry, the home directory, the history by pointer, and the builtin
  // connect runner.
  return {terminals, config.homeDir, &commandHistory, remote::runBuiltinConnect};
}

std::shared_ptr<session::TerminalSession> watchableSession(const Daemon& d, const http::Request& req,
                                                           const std::string& termID) {
  auto session = d.terminals.find(termID);
  // A local sender sees any known session, while a sender on another machine sees it only when it
  // is open to other machines. An unknown ID gives null either way.
  if (!session || http::fromLocalMachine(req)) return session;
  return session->openToOtherMachines() ? session : nullptr;
}

http::Response refuseRemote(const http::Request& req, std::string_view action) {
  http::Response res = http::jsonResponse();
  // For example, action "log out" gives "attempt to log out from remote address", with the
  // sender's address as the detail.
  http::webErr(res, 403, fmt::format("attempt to {} from remote address", action), req.remoteAddress);
  return res;
}

http::Response handlePing(const http::Request&) {
  http::Response res;
  res.body = "pong";
  return res;
}

void registerRoutes(http::Router& router, Daemon& d) {
  // Turns a two-argument handler into the one-argument callable the router takes. The handler is
  // captured as a function pointer and the daemon by reference.
  auto bind = [&d](http::Response (*handler)(Daemon&, const http::Request&)) {
    return [&d, handler](const http::Request& req) { return handler(d, req); };
  };
  router.exact("/1/run", bind(handleRun));
  router.exact("/1/init", bind(handleInit));
  // Only /1/connect and /1/view are registered with http::Senders::anyMachine. Their handlers then
  // narrow what a remote sender may watch through watchableSession.
  router.exact("/1/connect", bind(handleConnect), http::Senders::anyMachine);
  router.exact("/1/updateInput", bind(handleUpdateInput));
  router.exact("/1/rawInput", bind(handleRawInput));
  router.exact("/1/resize", bind(handleResize));
  router.exact("/1/saveLabel", bind(handleSaveLabel));
  router.exact("/1/view", bind(handleView), http::Senders::anyMachine);
  router.exact("/1/shareableHostport", bind(handleShareableHostport));
  router.exact("/1/stopSharing", bind(handleStopSharing));
  router.exact("/1/shareLocal", bind(handleShareLocal));
  router.exact("/1/shareAudiences", bind(handleShareAudiences));
  router.exact("/1/startSharing", bind(handleStartSharing));
  router.exact("/1/signup", bind(handleSignup));
  router.exact("/1/login", bind(handleLogin));
  router.exact("/1/logout", bind(handleLogout));
  router.exact("/1/currentUser", bind(handleCurrentUser));
  router.exact("/1/updateUser", bind(handleUpdateUser));
  router.exact("/1/initGitHubAuth", bind(handleInitGitHubAuth));
  router.exact("/1/checkGitHubUserReady", bind(handleCheckGitHubUserReady));
  router.exact("/ping", handlePing);
  // The bare address someone types leads to the app.
  router.exact("/", [](const http::Request&) { return http::redirect("/va/", 302); });
  // Both subtrees serve the app's files, but /view/ first checks that the session its path names
  // is open to other machines.
  router.subtree("/view/", bind(handleAppView));
  router.subtree("/va/", bind(apphostHandler));
}

}  // namespace murvel::routes
