// Who may use the daemon's control routes.
#pragma once

#include <optional>
#include <string>

#include "http/message.h"

namespace murvel::http {

// The sender is this machine over IPv4 loopback ("127.0.0.1:" + port).
bool fromLocalMachine(const Request& req);
bool isThisMachine(const std::string& remoteAddress);

// Refuses requests that a web page of another site could make the browser send: a Host that
// is neither a loopback name nor an IP address (DNS rebinding), or an Origin that differs from
// the Host (cross-site requests and websockets). Returns the refusal text.
std::optional<std::string> refuseForeignPage(const Request& req);

// The address part of a remote address "ip:port" or "[ip]:port".
std::string remoteIP(const std::string& remoteAddress);

}  // namespace murvel::http
