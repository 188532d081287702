/*
 * Serves the account routes. Each handler first refuses senders on other machines with
 * refuseRemote's 403. It then hands the request body, where the handler takes one, to the cloud
 * account, and turns the account's Reply into a JSON response through cloudAnswer. Logout differs
 * from the rest: it stops all sharing before the account logs out.
 */
#include "cloud/account.h"
#include "cloud/sharing.h"
#include "http/access.h"
#include "http/reply.h"
#include "routes/routes.h"

namespace murvel::routes {
// An ok Reply passes its body through unchanged. Otherwise its status, error and detail become the
// error reply, so the cloud's status code is what the sender sees.
http::Response cloudAnswer(const cloud::Reply& reply) {
  http::Response res = http::jsonResponse();
  if (reply.ok()) {
    res.body = reply.body;
  } else {
    http::webErrDetail(res, reply.status, reply.error, reply.detail);
  }
  return res;
}

http::Response handleSignup(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "sign up");
  return cloudAnswer(d.account.signup(req.body));
}

http::Response handleLogin(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "log in");
  return cloudAnswer(d.account.login(req.body));
}

http::Response handleLogout(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "log out");
  // Logged out, nothing may go on flowing to the cloud.
  d.sharing.stopAll();
  // Sharing has already stopped by the time the account is asked to log out, so it stays stopped
  // even when the logout itself fails.
  return cloudAnswer(d.account.logout());
}

http::Response handleCurrentUser(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "get the current user");
  return cloudAnswer(d.account.currentUser());
}

http::Response handleUpdateUser(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "update the user");
  return cloudAnswer(d.account.updateUser(req.body));
}

http::Response handleInitGitHubAuth(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "start a GitHub sign-in");
  return cloudAnswer(d.account.initGitHubAuth());
}

http::Response handleCheckGitHubUserReady(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "check a GitHub sign-in");
  return cloudAnswer(d.account.checkGitHubUserReady());
}

}  // namespace murvel::routes
