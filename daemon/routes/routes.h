// The route table of the daemon.
#pragma once

#include "http/router.h"
#include "routes/daemon.h"

namespace murvel::routes {

// Each handler registered here reaches the daemon through a reference held inside the router's
// callable.
void registerRoutes(http::Router& router, Daemon& daemon);

// The reply of a cloud operation: its body, or its error reply.
http::Response cloudAnswer(const cloud::Reply& reply);

// Handlers, grouped by the file that holds them.
http::Response handleInit(Daemon& d, const http::Request& req);
// handleView and handleConnect serve only sessions that watchableSession allows. handleConnect
// answers with an upgrade that adds the websocket as one of the session's recipients.
http::Response handleView(Daemon& d, const http::Request& req);
http::Response handleConnect(Daemon& d, const http::Request& req);
// handleRun forwards the body to a remote daemon when the session is remote. Otherwise it accepts
// the line and runs it only after the reply has been written.
http::Response handleRun(Daemon& d, const http::Request& req);
http::Response handleRawInput(Daemon& d, const http::Request& req);
http::Response handleResize(Daemon& d, const http::Request& req);
// handleUpdateInput accepts lines with an open quote, while handleRun parses with the default,
// which refuses them.
http::Response handleUpdateInput(Daemon& d, const http::Request& req);
http::Response handleSaveLabel(Daemon& d, const http::Request& req);
http::Response handleShareableHostport(Daemon& d, const http::Request& req);
http::Response handleStopSharing(Daemon& d, const http::Request& req);
http::Response handleShareLocal(Daemon& d, const http::Request& req);
http::Response handleShareAudiences(Daemon& d, const http::Request& req);
http::Response handleStartSharing(Daemon& d, const http::Request& req);
// The account handlers, handleShareAudiences and handleStartSharing answer through cloudAnswer.
http::Response handleSignup(Daemon& d, const http::Request& req);
http::Response handleLogin(Daemon& d, const http::Request& req);
http::Response handleLogout(Daemon& d, const http::Request& req);
http::Response handleCurrentUser(Daemon& d, const http::Request& req);
http::Response handleUpdateUser(Daemon& d, const http::Request& req);
http::Response handleInitGitHubAuth(Daemon& d, const http::Request& req);
http::Response handleCheckGitHubUserReady(Daemon& d, const http::Request& req);
// handleAppView checks the termID of a /view/ path and then serves the same index page that /va/
// answers, through apphostHandler.
http::Response handleAppView(Daemon& d, const http::Request& req);
http::Response apphostHandler(Daemon& d, const http::Request& req);
// handlePing takes no daemon, so it is registered without bind and always replies "pong".
http::Response handlePing(const http::Request& req);

}  // namespace murvel::routes
