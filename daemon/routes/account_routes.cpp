#include "cloud/account.h"
#include "http/access.h"
#include "http/reply.h"
#include "routes/routes.h"

namespace murvel::routes {
namespace {

http::Response answer(const cloud::Reply& reply) {
  http::Response res = http::jsonResponse();
  if (reply.ok()) {
    res.body = reply.body;
  } else {
    http::webErrDetail(res, reply.status, reply.error, reply.detail);
  }
  return res;
}

}  // namespace

http::Response handleSignup(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "sign up");
  return answer(d.account.signup(req.body));
}

http::Response handleLogin(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "log in");
  return answer(d.account.login(req.body));
}

http::Response handleLogout(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "log out");
  return answer(d.account.logout());
}

http::Response handleCurrentUser(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "get the current user");
  return answer(d.account.currentUser());
}

http::Response handleUpdateUser(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "update the user");
  return answer(d.account.updateUser(req.body));
}

http::Response handleInitGitHubAuth(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "start a GitHub sign-in");
  return answer(d.account.initGitHubAuth());
}

http::Response handleCheckGitHubUserReady(Daemon& d, const http::Request& req) {
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "check a GitHub sign-in");
  return answer(d.account.checkGitHubUserReady());
}

}  // namespace murvel::routes
