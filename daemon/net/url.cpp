/*
 * Parses and checks the URLs the client accepts: http, https, ws and wss, with a host name, an
 * IPv4 address or a bracketed IPv6 address, an optional port and a target. parseUrl lowercases the
 * scheme, splits off the authority at the first '/' or '?', validates it through splitHostPort and
 * fills in the scheme's default port when none is given. hostHeader turns host and port back into
 * the form a Host header needs.
 */
#include "net/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace murvel::net {
namespace {

// Every scheme other than https and wss, that is http and ws, gets 80.
unsigned short defaultPort(std::string_view scheme) { return scheme == "https" || scheme == "wss" ? 443 : 80; }

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; }

// A DNS name (letters, digits, hyphens, dots, no empty label) or an IPv4 address.
bool isPlainHost(std::string_view host) {
  if (host.empty() || host.size() > 253 || !std::all_of(host.begin(), host.end(), isNameChar)) return false;
  // E.g. "a..b", ".a" and "-a" are refused; an IPv4 address passes because it is only digits and
  // dots.
  if (host.front() == '.' || host.front() == '-' || host.find("..") != std::string_view::npos) return false;
  return true;
}

bool parsePort(std::string_view text, unsigned short& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // E.g. "8080" gives 8080, while "0", "65536", "80x" and "" are refused.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

struct HostPort {
  std::string host;  // IPv6 without brackets
  unsigned short port = 0;
};

bool splitHostPort(std::string_view text, HostPort& out) {
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    std::string v6(text.substr(1, close - 1));
    unsigned char buf[16];
    // The text between the brackets must parse as an IPv6 address, e.g. "[::1]:8080".
    if (inet_pton(AF_INET6, v6.c_str(), buf) != 1) return false;
    out.host = v6;
    rest = text.substr(close + 1);
  } else {
    // An unbracketed IPv6 address fails here, since its text up to the first colon is not a plain
    // host.
    size_t colon = text.find(':');
    out.host = std::string(text.substr(0, colon));
    if (!isPlainHost(out.host)) return false;
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  // A port left at 0 means none was given.
  if (rest.empty()) return true;
  return rest.front() == ':' && parsePort(rest.substr(1), out.port);
}

}  // namespace

bool isIPAddress(std::string_view host) {
  // Copied so that inet_pton gets a NUL-terminated string.
  std::string text(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool isHostPort(std::string_view text) {
  HostPort ignored;
  return splitHostPort(text, ignored);
}

std::string Url::hostHeader() const {
  // E.g. "::1" on port 8080 gives "[::1]:8080", and "host" with https on 443 gives just "host".
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != defaultPort(scheme)) out += ":" + std::to_string(port);
  return out;
}

Result<Url> parseUrl(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return Error("missing scheme in URL");
  Url url;
  url.scheme = std::string(text.substr(0, sep));
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (url.scheme != "http" && url.scheme != "https" && url.scheme != "ws" && url.scheme != "wss") {
    return Error("unsupported scheme \"" + url.scheme + "\"");
  }
  std::string_view rest = text.substr(sep + 3);
  size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  HostPort hp;
  if (!splitHostPort(authority, hp)) return Error("invalid host \"" + std::string(authority) + "\"");
  url.host = hp.host;
  url.port = hp.port ? hp.port : defaultPort(url.scheme);
  if (slash != std::string_view::npos) {
    url.target = std::string(rest.substr(slash));
    if (url.target.front() == '?') url.target.insert(0, "/");
  }
  // Control characters and blanks would split the request line or a header.
  for (unsigned char c : url.target) {
    if (c <= ' ' || c == 0x7f) return Error("invalid character in URL path");
  }
  return url;
}

}  // namespace murvel::net
