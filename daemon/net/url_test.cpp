/*
 * Checks parseUrl, Url::hostHeader and isHostPort against tables: accepted URLs with the parts
 * they split into, URLs that must be refused, and host-port strings marked valid or not.
 */
#include "net/url.h"

#include <gtest/gtest.h>

namespace murvel::net {
namespace {

// Each row traces parseUrl: the scheme is lower-cased (HTTPS becomes https), a missing port takes
// the default (443 for https, 80 for ws), a missing path becomes "/" even before a query, and an
// IPv6 host loses its brackets but gets them back in the Host header.
TEST(Url, ParsesSchemeHostPortAndTarget) {
  struct Case {
    std::string text, scheme, host;
    unsigned short port;
    std::string target, hostHeader;
  };
  const std::vector<Case> cases = {
      {"https://cloud.example/api/login", "https", "cloud.example", 443, "/api/login", "cloud.example"},
      {"HTTPS://cloud.example:8443/x?y=1", "https", "cloud.example", 8443, "/x?y=1", "cloud.example:8443"},
      {"http://127.0.0.1:4486", "http", "127.0.0.1", 4486, "/", "127.0.0.1:4486"},
      {"ws://10.0.0.1/1/connect?termID=a", "ws", "10.0.0.1", 80, "/1/connect?termID=a", "10.0.0.1"},
      {"wss://[::1]:9000/api/share-conn", "wss", "::1", 9000, "/api/share-conn", "[::1]:9000"},
      {"https://h.example?q", "https", "h.example", 443, "/?q", "h.example"},
  };
  for (const auto& c : cases) {
    auto url = parseUrl(c.text);
    // ASSERT rather than EXPECT, because the checks below dereference url and need a parsed value.
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().text();
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
    EXPECT_EQ(url->hostHeader(), c.hostHeader) << c.text;
  }
}

TEST(Url, RefusesWhatCouldChangeTheRequest) {
  // Refused: no scheme, an unknown scheme, no host, user info, port 0, port 65536 or non-digits,
  // spaces or CR LF inside the request, a bad IPv6 bracket, a leading hyphen and an empty label.
  for (const char* text : {"cloud.example/api", "ftp://cloud.example/", "https://", "https://user@host/",
                           "https://host:0/", "https://host:65536/", "https://host:12ab/", "https://ho st/",
                           "https://host/a b", "https://host/a\r\nX: y", "https://[::1/", "https://[nothex]/",
                           "https://-host/", "https://a..b/"}) {
    EXPECT_FALSE(parseUrl(text).ok()) << text;
  }
}

TEST(Url, HostPortIsAHostAndAnOptionalPortOnly) {
  struct Case {
    const char* text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"murvel.example", true},  {"murvel.example:8443", true}, {"localhost", true},
      {"127.0.0.1:443", true},   {"[::1]:8443", true},          {"[::1]", true},
      {"", false},               {"https://murvel.example", false}, {"murvel.example/api", false},
      {"murvel example", false}, {"murvel.example:", false},    {"murvel.example:99999", false},
      {"user@murvel.example", false}, {"murvel.example?x", false}, {"murvel.example#x", false},
      {"::1", false},            {"murvel.example\n", false},   {"[::1]x", false},
  };
  // The input is quoted in the message so that the empty and trailing-newline cases stay visible.
  for (const auto& c : cases) EXPECT_EQ(isHostPort(c.text), c.valid) << '"' << c.text << '"';
}

}  // namespace
}  // namespace murvel::net
