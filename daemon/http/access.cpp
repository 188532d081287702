#include "http/access.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace murvel::http {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Splits "host:port" or "[v6]:port" and returns the host part (brackets kept).
std::string hostPart(const std::string& hostport) {
  if (!hostport.empty() && hostport[0] == '[') {
    size_t close = hostport.find(']');
    return close == std::string::npos ? hostport : hostport.substr(0, close + 1);
  }
  // Without a colon, `find` gives npos and `substr` keeps the whole string.
  return hostport.substr(0, hostport.find(':'));
}

bool isIPLiteral(const std::string& host) {
  unsigned char buf[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buf) == 1;
  }
  // For AF_INET, `inet_pton` takes only dotted decimal, so a form such as "0x7f.1" is not a
  // literal.
  return inet_pton(AF_INET, host.c_str(), buf) == 1;
}

bool trustedHost(const std::string& hostport) {
  std::string host = lower(hostPart(hostport));
  return host == "localhost" || isIPLiteral(host);
}

// "http://host:port/..." -> "host:port"
std::string originHostport(const std::string& origin) {
  size_t scheme = origin.find("://");
  if (scheme == std::string::npos) return {};
  std::string rest = origin.substr(scheme + 3);
  // Without a path the whole rest is kept; an Origin with no scheme, such as "null", gives an
  // empty hostport that matches no Host.
  return rest.substr(0, rest.find('/'));
}

}  // namespace

bool isThisMachine(const std::string& remoteAddress) { return remoteAddress.rfind("127.0.0.1:", 0) == 0; }

bool fromLocalMachine(const Request& req) { return isThisMachine(req.remoteAddress); }

std::string remoteIP(const std::string& remoteAddress) { return hostPart(remoteAddress); }

std::optional<std::string> refuseForeignPage(const Request& req) {
  std::string host = req.header("Host");
  if (!trustedHost(host)) return "request refused: host " + host + " is not this machine";
  std::string origin = req.header("Origin");
  if (!origin.empty() && lower(originHostport(origin)) != lower(host)) {
    return "request refused: cross-origin request from " + origin;
  }
  return std::nullopt;
}

}  // namespace murvel::http
