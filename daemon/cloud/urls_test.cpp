/*
 * Checks the three builders on a plain host, a host with a port and an address, and checks that
 * each refuses a host carrying a scheme, path, space, user part, bad port, query or nothing at
 * all.
 */
#include "cloud/urls.h"

#include <gtest/gtest.h>

namespace murvel::cloud {
namespace {

TEST(CloudUrls, BuildEachKindOverTheHost) {
  EXPECT_EQ(*endpoint("murvel.example", "/signup"), "https://murvel.example/api/signup");
  EXPECT_EQ(*webpage("murvel.example:8443", "/oauth/github/init?redirect=app&nonce=n"),
            "https://murvel.example:8443/oauth/github/init?redirect=app&nonce=n");
  EXPECT_EQ(*wsEndpoint("127.0.0.1:9", "/share-conn?termID=t"), "wss://127.0.0.1:9/api/share-conn?termID=t");
}

TEST(CloudUrls, AHostThatIsNotOnlyAHostBuildsNothing) {
  for (const char* host : {"", "https://murvel.example", "murvel.example/evil", "murvel example", "a@b",
                           "murvel.example:x", "murvel.example?q=1"}) {
    for (auto build : {endpoint, webpage, wsEndpoint}) {
      auto url = build(host, "/login");
      // "/login" is a valid path, so the error must come from the host check.
      ASSERT_FALSE(url.ok()) << host;
      EXPECT_NE(url.error().text().find("invalid cloud host"), std::string::npos) << url.error().text();
    }
  }
}

}  // namespace
}  // namespace murvel::cloud
