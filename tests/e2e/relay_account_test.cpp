// The daemon's account routes against a running murvel-relay over TLS with a test CA, and the
// relay's refusals of bad input.
#include <gtest/gtest.h>

#include "e2e/daemon.h"
#include "e2e/http_client.h"
#include "relay_process.h"
#include "store/database.h"

namespace murvel::e2e {
namespace {

using nlohmann::json;

// A distinctive value lets the first test search both logs for it and expect no match.
const std::string kPassword = "pa55word-relay-3e1";

// Points the daemon's murvelHost at the relay and its PATH at systemPath. SSL_CERT_FILE names the
// test CA so the relay's certificate is accepted, and SSL_CERT_DIR names a path that does not
// exist.
DaemonOptions pointedAt(const RelayProcess& relay, const std::string& systemPath = "/nonexistent") {
  DaemonOptions options;
  options.homeFiles[".murvel/config.toml"] = "murvelHost = \"" + relay.hostPort() + "\"\n[environment]\n";
  options.systemFiles["/etc/environment"] = "PATH=\"" + systemPath + "\"\n";
  options.env = {{"SSL_CERT_FILE", relayCA().caFile()}, {"SSL_CERT_DIR", "/nonexistent"}};
  return options;
}

json signupBody(const std::string& name) {
  return {{"username", name}, {"email", name + "@example.test"}, {"passwd", kPassword}};
}

// Reads the relay's database file directly. count(*) always returns one row, so step() must yield
// true even when the table is empty.
int64_t tokensStored(const RelayProcess& relay) {
  auto db = store::Database::open(relay.dataDir() + "/relay.db");
  auto st = (*db)->prepare("SELECT count(*) FROM tokens");
  EXPECT_TRUE(st->step().value());
  return st->integer(0).value();
}

// Parsing without exceptions means a body that is not JSON makes the comparisons below fail
// instead of throwing.
json body(const net::HttpResponse& res) { return json::parse(res.body, nullptr, false); }

TEST(RelayAccounts, DaemonSignsUpLogsOutAndInAgainstTheRelay) {
  RelayProcess relay;
  Daemon daemon(pointedAt(relay));

  auto signup = postJSON("/1/signup", signupBody("ann"));
  ASSERT_EQ(signup.status, 200) << signup.body;
  json user = signup.json()["user"];
  EXPECT_EQ(user["username"], "ann");
  EXPECT_EQ(post("/1/currentUser").json(), (json{{"authenticated", true}, {"success", true}, {"user", user}}));
  // Signing up leaves exactly one token at the relay; after logout the count must be 0, so the
  // relay deleted the token itself.
  EXPECT_EQ(tokensStored(relay), 1);

  EXPECT_EQ(post("/1/logout").status, 200);
  EXPECT_EQ(post("/1/currentUser").json()["authenticated"], false);
  EXPECT_EQ(tokensStored(relay), 0) << "the relay kept the token the daemon logged out with";

  auto wrong = postJSON("/1/login", {{"identifier", "ann"}, {"passwd", "not the password"}});
  EXPECT_EQ(wrong.status, 400);
  // The same message covers a wrong name, a wrong e-mail and a wrong password.
  EXPECT_EQ(wrong.json()["error"], "unknown user name or e-mail address, or wrong password");

  // The e-mail address is accepted as the identifier just as the user name is.
  auto login = postJSON("/1/login", {{"identifier", "ann@example.test"}, {"passwd", kPassword}});
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(login.json(), (json{{"success", true}, {"user", user}}));
  EXPECT_EQ(post("/1/currentUser").json()["authenticated"], true);

  auto taken = postJSON("/1/signup", signupBody("ann"));
  EXPECT_EQ(taken.status, 400);
  EXPECT_EQ(taken.json()["error"], "that user name is taken");

  EXPECT_EQ(relay.logText().find(kPassword), std::string::npos) << "the relay logged a password";
  EXPECT_EQ(daemon.logText().find(kPassword), std::string::npos);
}

TEST(RelayAccounts, TokenRevokedByLogoutIsRefused) {
  RelayProcess relay;
  // These requests go straight to the relay with the bearer token, not through the daemon.
  auto signup = relayRequest("POST", relay.url("/api/signup"), signupBody("bob").dump());
  ASSERT_EQ(signup.status, 200) << signup.body;
  const std::string token = body(signup)["token"];
  // The token works before logout, so the 401s that follow come from revoking it.
  EXPECT_EQ(relayRequest("POST", relay.url("/api/audiences"), "{}", token).status, 200);
  EXPECT_EQ(relayRequest("POST", relay.url("/api/logout"), "", token).status, 200);
  for (const char* path : {"/api/audiences", "/api/share", "/api/updateUser"}) {
    auto refused = relayRequest("POST", relay.url(path), "{}", token);
    EXPECT_EQ(refused.status, 401) << path;
    EXPECT_EQ(body(refused)["error"], "not logged in: the token is unknown or was revoked") << path;
  }
  // The share websocket must refuse the revoked token too.
  WssClient feed("wss://" + relay.hostPort() + "/api/share-conn?termID=t", token);
  EXPECT_FALSE(feed.connected());
  EXPECT_EQ(relay.logText().find(token), std::string::npos) << "the relay logged a token";
}

TEST(RelayAccounts, BadInputGetsClearRefusalsAndTheRelayServesOn) {
  RelayProcess relay;
  const std::string token = body(relayRequest("POST", relay.url("/api/signup"), signupBody("cat").dump()))["token"];
  struct Case {
    std::string path, body, token;
    int status;
    std::string error;
  };
  // 64 characters that were never issued as a token.
  const std::string forged(64, 'a');
  // Each kind of bad body has its own message, a missing token and a forged one get the same 401,
  // and the GitHub route answers 404 because this relay has no GitHub settings.
  const Case cases[] = {
      {"/api/signup", "{\"username\":", "", 400, "the request body is not a JSON object"},
      {"/api/login", "[1,2]", "", 400, "the request body is not a JSON object"},
      {"/api/login", R"({"identifier":1,"passwd":"x"})", "", 400, "\"identifier\" must be a text"},
      {"/api/signup", R"({"username":"dog","email":"d@x.test","passwd":["x"]})", "", 400, "\"passwd\" must be a text"},
      {"/api/share", R"({"termSession":5})", token, 400, "\"termSession\" must be an object"},
      {"/api/share", "not json", token, 400, "the request body is not a JSON object"},
      {"/api/audiences", "{}", forged, 401, "not logged in: the token is unknown or was revoked"},
      {"/api/share", "{}", "", 401, "not logged in: the token is unknown or was revoked"},
      {"/oauth/github/check", R"({"nonce":"n"})", "", 404, "GitHub sign-in is not set up on this server"},
  };
  for (const auto& c : cases) {
    auto res = relayRequest("POST", relay.url(c.path), c.body, c.token);
    EXPECT_EQ(res.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(body(res)["error"], c.error) << c.path << " " << c.body;
    EXPECT_EQ(body(res)["success"], false) << c.path << " " << c.body;
  }
  // 41u << 20 is 41 MiB of body, which the relay refuses with 413.
  auto huge = relayRequest("POST", relay.url("/api/login"), std::string(41u << 20, 'x'));
  EXPECT_EQ(huge.status, 413);

  auto page = relayRequest("GET", relay.url("/oauth/github/init?redirect=app&nonce=abc"));
  EXPECT_EQ(page.status, 404);
  EXPECT_NE(page.body.find("GitHub sign-in is not set up on this server"), std::string::npos);

  // Nothing was lost: the account still logs in.
  EXPECT_EQ(relayRequest("POST", relay.url("/api/login"), json{{"identifier", "cat"}, {"passwd", kPassword}}.dump()).status, 200);
}

}  // namespace
}  // namespace murvel::e2e
