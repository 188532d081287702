/*
 * Checks Router against a fixture with one root route, one control route and three subtree routes,
 * whose handlers answer with their own names so each case shows which route ran. get sends from a
 * loopback port with a loopback Host, so refusals appear only where a case changes the Host.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include "unit/log_capture.h"

namespace murvel::http {
namespace {

// The body names the route, and the status stays at Response's default of 200.
Handler answer(std::string name) {
  return [name](const Request&) {
    Response res;
    res.body = name;
    return res;
  };
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    router.exact("/", answer("root"));
    router.exact("/1/run", answer("run"));
    router.subtree("/va/", answer("app"));
    router.subtree("/va/static/", answer("static"));
    router.subtree("/view/", answer("view"));
  }

  Response get(std::string path, std::string query = "", std::string host = "127.0.0.1:6624") {
    Request req;
    req.path = std::move(path);
    req.query = std::move(query);
    // Only the Host header is set; the remote address reaches just the log of a refusal.
    req.headers.emplace_back("Host", std::move(host));
    req.remoteAddress = "127.0.0.1:50000";
    return router.dispatch(req);
  }

  testing::LogCapture log;
  Router router;
};

TEST_F(RouterTest, DispatchesCleanPaths) {
  struct Case {
    const char* path;
    const char* body;
  };
  // An empty path is read as "/", and "1/run" gains its slash without a redirect, since the slash
  // is added before the clean path is compared.
  const Case cases[] = {
      {"/", "root"},
      {"", "root"},
      {"/1/run", "run"},
      {"1/run", "run"},
      {"/va/", "app"},
      {"/va/index.html", "app"},
      {"/va/static/app.js", "static"},  // the longest prefix wins
      {"/va/staticx", "app"},
      {"/view/t1", "view"},
  };
  for (const auto& c : cases) {
    const Response res = get(c.path);
    EXPECT_EQ(res.status, 200) << c.path;
    EXPECT_EQ(res.body, c.body) << c.path;
  }
}

TEST_F(RouterTest, RedirectsToTheCleanPathEscaped) {
  struct Case {
    const char* path;
    const char* query;
    const char* location;
  };
  // Each location is the clean path re-escaped with the query kept, so a decoded CR, LF, '?' or
  // '#' becomes an escape and cannot end the header line or start a query or fragment.
  const Case cases[] = {
      {"/va", "", "/va/"},
      {"/view", "", "/view/"},
      {"//1//run", "", "/1/run"},
      {"/va/../1/run", "a=1", "/1/run?a=1"},
      {"/va/./x/", "", "/va/x/"},
      {"/../../etc/passwd", "", "/etc/passwd"},
      {"/va//\r\nSet-Cookie: x", "", "/va/%0D%0ASet-Cookie:%20x"},
      {"/va//a?b#c", "q", "/va/a%3Fb%23c?q"},
  };
  for (const auto& c : cases) {
    const Response res = get(c.path, c.query);
    EXPECT_EQ(res.status, 301) << c.path;
    EXPECT_EQ(res.header("Location"), c.location) << c.path;
    EXPECT_EQ(res.body, "") << c.path;
  }
}

TEST_F(RouterTest, UnknownPathsAreNotFound) {
  // "/1" and "/vax" match no route and name no subtree with an added "/", and "/1/run/" is not the
  // exact "/1/run".
  for (const char* path : {"/nope", "/1/nope", "/1", "/vax", "/1/run/"}) {
    const Response res = get(path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "404 page not found") << path;
    EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff") << path;
  }
}

// Control routes refuse other sites' pages before anything else, known route or not; the web
// client's files are for anyone who can reach the daemon.
TEST_F(RouterTest, ControlRoutesRefuseForeignPages) {
  for (const char* path : {"/1/run", "/1/nope"}) {
    const Response res = get(path, "", "evil.example:6624");
    EXPECT_EQ(res.status, 403) << path;
    EXPECT_EQ(res.body, R"({"error":"request refused: host evil.example:6624 is not this machine"})") << path;
    EXPECT_EQ(res.header("Content-Type"), "application/json") << path;
  }
  // A subtree outside "/1/" answers a foreign Host as usual.
  EXPECT_EQ(get("/va/", "", "evil.example:6624").body, "app");
  EXPECT_TRUE(log.contains("403: request refused: host evil.example:6624 is not this machine"));
}

TEST_F(RouterTest, APublicServiceTakesAnyHostAndAnySender) {
  router.serveEveryone();
  Request req;
  req.path = "/1/run";
  req.headers = {{"Host", "relay.example.test"}, {"Origin", "https://relay.example.test"}};
  req.remoteAddress = "203.0.113.9:40000";
  // Under serveEveryone, a remote sender with a foreign Host is admitted without dispatch.
  EXPECT_FALSE(router.admit(req).has_value());
  EXPECT_EQ(router.dispatch(req).body, "run");
  // refuse returns early for a public service, so fromOtherUser no longer matters.
  req.fromOtherUser = true;
  EXPECT_EQ(router.dispatch(req).body, "run");
}

}  // namespace
}  // namespace murvel::http
