// URLs of outbound requests: "http", "https", "ws" and "wss" with a host, an optional port and
// a target (path and query).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace murvel::net {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // a name, an IPv4 address, or an IPv6 address without brackets
  unsigned short port = 0;
  std::string target = "/";  // path and query as given

  bool secure() const { return scheme == "https" || scheme == "wss"; }
  bool websocket() const { return scheme == "ws" || scheme == "wss"; }
  // What the Host header says: the host (bracketed when IPv6), with the port unless it is the
  // scheme's default.
  std::string hostHeader() const;
};

Result<Url> parseUrl(std::string_view text);

// Whether `text` is a host name, an IPv4 address or a bracketed IPv6 address, optionally with
// ":port", and nothing else.
bool isHostPort(std::string_view text);

bool isIPAddress(std::string_view host);

}  // namespace murvel::net
