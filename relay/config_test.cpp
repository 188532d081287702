/*
 * Tests parseRelayConfig on texts. A full configuration is read back, a table of bad texts is
 * checked against a substring of each error, and the smallest accepted configuration is shown to
 * pass. kBase holds the two keys that have no default.
 */
#include "config.h"

#include <gtest/gtest.h>

namespace murvel::relay {
namespace {

constexpr const char* kBase = "publicURL = \"https://relay.example.test\"\ndataDir = \"/var/lib/r\"\n";

// webURL uses a loopback IP with a port and apiURL an Enterprise-style path, and both are accepted
// unchanged.
TEST(RelayConfig, ReadsEverySetting) {
  auto config = parseRelayConfig(std::string(kBase) +
                                     "listen = \"0.0.0.0\"\nport = 443\n[tls]\ncert = \"/c.pem\"\nkey = \"/k.pem\"\n"
                                     "[github]\nclientID = \"id\"\nclientSecret = \"s\"\nwebURL = \"https://127.0.0.1:9000\"\napiURL = \"https://ghe.test/api/v3\"\n",
                                 "relay.toml");
  ASSERT_TRUE(config.ok()) << config.error().text();
  EXPECT_EQ(config->listen, "0.0.0.0");
  EXPECT_EQ(config->port, 443);
  EXPECT_EQ(config->tlsCert, "/c.pem");
  ASSERT_TRUE(config->github.has_value());
  EXPECT_EQ(config->github->webURL, "https://127.0.0.1:9000");
  EXPECT_EQ(config->github->apiURL, "https://ghe.test/api/v3");
}

TEST(RelayConfig, RefusesWhatWouldServeBadly) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"dataDir = \"/d\"\n", "publicURL is needed"},
      {"publicURL = \"https://x.test/path\"\ndataDir = \"/d\"\n", "publicURL must be an http(s) URL without a path"},
      {std::string(kBase) + "listen = \"0.0.0.0\"\n", "without [tls], listen must be a loopback address"},
      {std::string(kBase) + "port = 70000\n", "port must be a number from 1 to 65535"},
      {std::string(kBase) + "port = \"80\"\n", "port must be a number from 1 to 65535"},
      {std::string(kBase) + "[tls]\ncert = \"/c\"\n", "[tls] needs both cert and key"},
      {std::string(kBase) + "[github]\nclientID = \"x\"\n", "clientID and clientSecret are needed"},
      {std::string(kBase) + "listen = 5\n", "listen must be a text"},
      {std::string(kBase) + "[github]\nclientID = \"x\"\nclientSecret = \"y\"\napiURL = \"https://h/api/\"\n", "apiURL must be an http(s) URL"},
      {"publicURL = ", "line 1"},
  };
  for (const auto& c : cases) {
    auto config = parseRelayConfig(c.text, "relay.toml");
    ASSERT_FALSE(config.ok()) << c.text;
    EXPECT_NE(config.error().text().find(c.error), std::string::npos) << config.error().text();
  }
}

TEST(RelayConfig, PlainHttpOnLoopbackIsAllowed) {
  auto config = parseRelayConfig(kBase, "relay.toml");
  ASSERT_TRUE(config.ok()) << config.error().text();
  EXPECT_FALSE(config->tls());
  EXPECT_EQ(config->listen, "127.0.0.1");
}

}  // namespace
}  // namespace murvel::relay
