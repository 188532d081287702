/*
 * Table tests for the access checks: each Host and Origin pair goes through `refuseForeignPage`
 * and is compared with the expected refusal text. Each remote address goes through
 * `fromLocalMachine` and `remoteIP`.
 */
#include "http/access.h"

#include <gtest/gtest.h>

namespace murvel::http {
namespace {

// An empty host or origin leaves that header out. The Origin goes in under a lowercase name, so
// the cross-origin cases hold only if the header lookup ignores case.
Request from(std::string host, std::string origin = "") {
  Request req;
  if (!host.empty()) req.headers.emplace_back("Host", std::move(host));
  if (!origin.empty()) req.headers.emplace_back("origin", std::move(origin));
  return req;
}

TEST(Access, RefusesPagesOfOtherSites) {
  struct Case {
    const char* host;
    const char* origin;
    const char* refusal;  // empty: allowed
  };
  const Case cases[] = {
      {"127.0.0.1:6624", "", ""},
      {"localhost:6624", "", ""},
      {"LocalHost", "", ""},
      {"[::1]:6624", "", ""},
      {"192.168.1.20:6624", "", ""},  // a watcher on the network names the address
      {"127.0.0.1:6624", "http://127.0.0.1:6624", ""},
      {"localhost:6624", "http://LOCALHOST:6624", ""},
      {"[::1]:6624", "http://[::1]:6624", ""},
      {"evil.example:6624", "", "request refused: host evil.example:6624 is not this machine"},
      {"", "", "request refused: host  is not this machine"},
      {"localhost.evil.example", "", "request refused: host localhost.evil.example is not this machine"},
      {"127.0.0.1.nip.example:6624", "", "request refused: host 127.0.0.1.nip.example:6624 is not this machine"},
      {"0x7f.1:6624", "", "request refused: host 0x7f.1:6624 is not this machine"},
      {"[::1", "", "request refused: host [::1 is not this machine"},
      {"127.0.0.1:6624", "http://evil.example", "request refused: cross-origin request from http://evil.example"},
      {"127.0.0.1:6624", "http://127.0.0.1:6625", "request refused: cross-origin request from http://127.0.0.1:6625"},
      {"127.0.0.1:6624", "http://localhost:6624", "request refused: cross-origin request from http://localhost:6624"},
      {"127.0.0.1:6624", "null", "request refused: cross-origin request from null"},
      {"127.0.0.1:6624", "http://127.0.0.1:6624.evil.example", "request refused: cross-origin request from http://127.0.0.1:6624.evil.example"},
  };
  for (const auto& c : cases) {
    const auto refusal = refuseForeignPage(from(c.host, c.origin));
    // `value_or("")` maps an allowed request to the empty refusal text of its row.
    EXPECT_EQ(refusal.value_or(""), c.refusal) << "Host " << c.host << ", Origin " << c.origin;
  }
}

TEST(Access, OnlyIPv4LoopbackSendersAreThisMachine) {
  struct Case {
    const char* remote;
    bool local;
    const char* ip;
  };
  const Case cases[] = {
      {"127.0.0.1:51000", true, "127.0.0.1"},
      {"127.0.0.10:51000", false, "127.0.0.10"},
      {"127.0.0.2:51000", false, "127.0.0.2"},
      {"192.168.1.20:51000", false, "192.168.1.20"},
      {"[::1]:51000", false, "[::1]"},
      {"[fe80::1%eth0]:51000", false, "[fe80::1%eth0]"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    Request req;
    req.remoteAddress = c.remote;
    EXPECT_EQ(fromLocalMachine(req), c.local) << c.remote;
    EXPECT_EQ(remoteIP(c.remote), c.ip) << c.remote;
  }
}

}  // namespace
}  // namespace murvel::http
