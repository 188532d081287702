// Accounts through the daemon's routes against the substitute cloud over real TLS: the daemon
// trusts only the test CA, and its browser opener is a recording script on its system path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "cloud/substitute_cloud.h"
#include "e2e/daemon.h"
#include "e2e/http_client.h"

namespace murvel::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CloudAnswer;
using testing::SubstituteCloud;
using testing::TestCA;

// Neither secret may appear in a reply to the page or in the daemon's log; the fixture's TearDown
// checks both after each test.
const std::string kToken = "s3cret-token-7f2a";
const std::string kPassword = "pa55word-9c1e";
const json kUser = {{"id", "u1"}, {"username", "ann"}, {"email", "ann@example.test"}};

// A single CA for the whole process, made on first use and shared by every substitute cloud and
// daemon here.
TestCA& testCA() {
  static TestCA ca("murvel e2e test CA");
  return ca;
}

// A recording opener: notes its arguments and exits with the status the test wrote.
class Opener {
 public:
  Opener() {
    char tmpl[] = "/tmp/murvel-opener-XXXXXX";
    // mkdtemp fills in the template, so each Opener gets a directory of its own.
    dir_ = mkdtemp(tmpl);
    install();
  }
  ~Opener() { std::filesystem::remove_all(dir_); }
  void install() {
    // The script writes its argument count and then each argument, one per line, to opened, and
    // writes its environment to env. It exits with the number in status, or with 0 when that file
    // is absent.
    writeFile(dir_ + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + dir_ +
                                       "/opened\n/usr/bin/env > " + dir_ + "/env\nexit \"$(/bin/cat " + dir_ + "/status 2>/dev/null || echo 0)\"\n");
    chmod((dir_ + "/xdg-open").c_str(), 0755);
  }
  void remove() { std::filesystem::remove(dir_ + "/xdg-open"); }
  // Later runs of the script exit with this status until it is written again.
  void exitWith(int status) { writeFile(dir_ + "/status", std::to_string(status)); }
  // The URL it was given last, after checking that it was the only argument.
  std::string openedURL() const {
    std::string text = readFile(dir_ + "/opened");
    // The text must begin with a count of 1; otherwise the whole text comes back, which no URL
    // check will match.
    if (text.rfind("1\n", 0) != 0) return "bad arguments: " + text;
    // Skips the count line and the final newline, so "1\nURL\n" yields URL.
    return text.substr(2, text.size() - 3);
  }
  std::string environment() const { return readFile(dir_ + "/env"); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// The default opener directory does not exist, so a daemon built without an opener finds none.
DaemonOptions cloudOptions(const std::string& murvelHost, const std::string& openerDir = "/nonexistent") {
  DaemonOptions options;
  options.homeFiles[".murvel/config.toml"] = "murvelHost = \"" + murvelHost + "\"\n[environment]\n";
  // The system environment file sets the system PATH, which is how the opener script is found.
  options.systemFiles["/etc/environment"] = "PATH=\"" + openerDir + "\"\n";
  // SSL_CERT_FILE names the test CA and SSL_CERT_DIR points nowhere. DISPLAY is a marker that the
  // GitHub test looks for in the opener's environment.
  options.env = {{"SSL_CERT_FILE", testCA().caFile()}, {"SSL_CERT_DIR", "/nonexistent"}, {"DISPLAY", ":7"}};
  return options;
}

struct Expect {
  int status;
  json body;
};

// Everything the page got back, to check that no secret was among it.
std::string allReplies;

// Adds each reply body to allReplies, which TearDown searches for the secrets.
HttpResult call(const std::string& route, const std::string& body = "{}") {
  auto res = post(route, body);
  allReplies += res.body;
  return res;
}

void expectReply(const HttpResult& res, const Expect& want, const std::string& what) {
  EXPECT_EQ(res.status, want.status) << what << ": " << res.body;
  EXPECT_EQ(res.json(), want.body) << what;
  // A missing content-type header counts as an empty one, so the check fails instead of throwing.
  EXPECT_EQ(res.headers.count("content-type") ? res.headers.at("content-type") : "", "application/json") << what;
}

json errorBody(const std::string& text) { return {{"error", text}}; }

json currentUser() { return call("/1/currentUser").json(); }

json loggedIn(const json& user) { return {{"authenticated", true}, {"success", true}, {"user", user}}; }
const json kLoggedOut = {{"authenticated", false}, {"success", true}, {"user", nullptr}};

struct AccountCase {
  std::string name;
  CloudAnswer cloud;
  Expect reply;
};

// Wraps a body as a 200 answer, so any failure the daemon reports comes from the body, not the
// status.
CloudAnswer answerJSON(const json& body) { return CloudAnswer{200, body.dump()}; }

class Accounts : public ::testing::Test {
 protected:
  // Members are built in the order declared: the cloud first, so its host and port exist for the
  // daemon's config; then the opener, whose directory becomes the daemon's PATH.
  SubstituteCloud cloud{testCA().issue()};
  Opener opener;
  Daemon daemon{cloudOptions(cloud.hostPort(), opener.dir())};

  // Runs after each fixture test. Clearing allReplies keeps one test's replies from failing the
  // next.
  void TearDown() override {
    for (const auto& secret : {kToken, kPassword}) {
      EXPECT_EQ(allReplies.find(secret), std::string::npos) << "a reply to the page holds " << secret;
      EXPECT_EQ(daemon.logText().find(secret), std::string::npos) << "the log holds " << secret;
    }
    allReplies.clear();
  }

  // Each case sets the cloud's answer at cloudPath, posts the same body to route and checks the
  // reply. For a refusal, currentUser must still equal stateAfterRefusal, so no failed answer
  // stored a user.
  void runCases(const std::string& route, const std::string& cloudPath, const std::string& body,
                const std::vector<AccountCase>& cases, const json& stateAfterRefusal) {
    for (const auto& c : cases) {
      cloud.answer(cloudPath, c.cloud);
      expectReply(call(route, body), c.reply, route + ": " + c.name);
      if (c.reply.status != 200) EXPECT_EQ(currentUser(), stateAfterRefusal) << route << ": " << c.name;
    }
  }
};

TEST_F(Accounts, CurrentUserBeforeAnyLogIn) { expectReply(call("/1/currentUser"), {200, kLoggedOut}, "fresh"); }

TEST_F(Accounts, SignUpPassesTheBodyOnAndKeepsTheTokenFromThePage) {
  const std::string body = json{{"username", "ann"}, {"email", "ann@example.test"}, {"passwd", kPassword}}.dump();
  runCases("/1/signup", "/api/signup", body,
           {
               {"refused with a text", answerJSON({{"success", false}, {"error", "username taken"}}),
                {400, errorBody("username taken")}},
               {"refused without a text", answerJSON({{"success", false}}),
                {400, errorBody("signup failed (no error message)")}},
               {"no user", answerJSON({{"success", true}, {"token", kToken}}),
                {500, errorBody("bad backend response: no user")}},
               {"no token", answerJSON({{"success", true}, {"user", kUser}}),
                {500, errorBody("bad backend response: no token")}},
               {"unreadable answer", CloudAnswer{200, "<html>oops"}, {500, errorBody("couldn't parse signup response body")}},
               {"dropped connection", CloudAnswer{200, "", 0ms, true}, {500, errorBody("error making signup request")}},
           },
           kLoggedOut);
  // All six cases reached the cloud, the unreadable and dropped ones included. The first request
  // shows that the page's body is forwarded unchanged and that no authorization is sent.
  auto requests = cloud.requestsTo("/api/signup");
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "");

  // The success reply is the cloud's answer without the token; unknown members such as extra are
  // kept.
  json answer = {{"success", true}, {"error", ""}, {"token", kToken}, {"user", kUser}, {"extra", 1}};
  cloud.answer("/api/signup", answerJSON(answer));
  answer.erase("token");
  expectReply(call("/1/signup", body), {200, answer}, "success");
  EXPECT_EQ(currentUser(), loggedIn(kUser));
}

TEST_F(Accounts, LogInStoresTheUserAndTheTokenButRepliesWithoutIt) {
  const std::string body = json{{"identifier", "ann"}, {"passwd", kPassword}}.dump();
  // Unlike signup, a refusal without a text answers 500, while an empty error text still answers
  // 400.
  runCases("/1/login", "/api/login", body,
           {
               {"refused with a text", answerJSON({{"success", false}, {"error", "wrong password"}}),
                {400, errorBody("wrong password")}},
               {"refused with an empty text", answerJSON({{"success", false}, {"error", ""}}), {400, errorBody("")}},
               {"refused without a text", answerJSON({{"success", false}}),
                {500, errorBody("login failed (no error message)")}},
               {"no user", answerJSON({{"success", true}, {"token", kToken}}),
                {500, errorBody("bad backend response: no user")}},
               {"unreadable answer", CloudAnswer{200, "not json"},
                {500, errorBody("couldn't parse backend login response")}},
               {"dropped connection", CloudAnswer{200, "", 0ms, true}, {500, errorBody("login error from backend")}},
           },
           kLoggedOut);
  EXPECT_EQ(cloud.requestsTo("/api/login").at(0).body, body);

  // The user is kept although the token is missing.
  cloud.answer("/api/login", answerJSON({{"success", true}, {"user", kUser}}));
  expectReply(call("/1/login", body), {500, errorBody("bad backend response: no token")}, "no token");
  // The user is stored, but authenticated stays false without a token.
  EXPECT_EQ(currentUser(), (json{{"authenticated", false}, {"success", true}, {"user", kUser}}));

  cloud.answer("/api/login", answerJSON({{"success", true}, {"token", kToken}, {"user", kUser}}));
  expectReply(call("/1/login", body), {200, {{"success", true}, {"user", kUser}}}, "success");
  EXPECT_EQ(currentUser(), loggedIn(kUser));
}

TEST_F(Accounts, UpdateUserAndLogOutSendTheToken) {
  cloud.answer("/api/login", answerJSON({{"success", true}, {"token", kToken}, {"user", kUser}}));
  // The body does not matter because the cloud's answer is fixed; this only stores the token for
  // the calls that follow.
  ASSERT_EQ(call("/1/login", "{}").status, 200);

  const json renamed = {{"id", "u1"}, {"username", "anne"}, {"email", "anne@example.test"}};
  cloud.answer("/api/updateUser", answerJSON({{"success", true}, {"user", renamed}}));
  expectReply(call("/1/updateUser", R"({"username":"anne"})"), {200, {{"success", true}, {"user", renamed}}}, "update");
  EXPECT_EQ(currentUser(), loggedIn(renamed));
  auto update = cloud.requestsTo("/api/updateUser");
  ASSERT_EQ(update.size(), 1u);
  EXPECT_EQ(update[0].body, R"({"username":"anne"})");
  // The stored token goes out as "Token " followed by its text.
  EXPECT_EQ(update[0].header("authorization"), "Token " + kToken);

  cloud.answer("/api/updateUser", CloudAnswer{200, ""});
  // An empty answer is refused, and the user stays as updated.
  expectReply(call("/1/updateUser", "{}"), {500, errorBody("error making user update request")}, "empty answer");
  EXPECT_EQ(currentUser(), loggedIn(renamed));

  cloud.answer("/api/logout", CloudAnswer{200, "{}"});
  expectReply(call("/1/logout"), {200, {{"success", true}}}, "logout");
  EXPECT_EQ(currentUser(), kLoggedOut);
  auto logout = cloud.requestsTo("/api/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].header("authorization"), "Token " + kToken);
  // Log-out sends an empty body with the token, then forgets the user.
  EXPECT_EQ(logout[0].body, "");
}

TEST_F(Accounts, GitHubSignInOpensTheBrowserAndChecksWithItsNonce) {
  cloud.answer("/oauth/github/check", answerJSON({{"success", false}, {"error", "not yet"}}));
  expectReply(call("/1/checkGitHubUserReady"), {400, errorBody("not yet")}, "check before sign-in");
  // Before any sign-in has begun, the check sends an empty nonce.
  EXPECT_EQ(cloud.requestsTo("/oauth/github/check").at(0).body, R"({"nonce":""})");

  expectReply(call("/1/initGitHubAuth"), {200, {{"success", true}}}, "init");
  // The opener gets the cloud's init URL with redirect=app and a nonce, which must be 36
  // characters long.
  const std::string prefix = "https://" + cloud.hostPort() + "/oauth/github/init?redirect=app&nonce=";
  const std::string url = opener.openedURL();
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const std::string nonce = url.substr(prefix.size());
  EXPECT_EQ(nonce.size(), 36u) << nonce;
  // The system path and the desktop's variables reach the opener; nothing else of the daemon's.
  const std::string env = opener.environment();
  EXPECT_NE(env.find("PATH=" + opener.dir() + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("DISPLAY=:7\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("SSL_CERT_FILE"), std::string::npos) << env;

  const json prefill = {{"username", "ann"}, {"email", "ann@example.test"}, {"githubID", 42}};
  const json githubOnly = {{"success", true}, {"accountState", "GithubOnly"}, {"prefill", prefill}};
  cloud.answer("/oauth/github/check", answerJSON(githubOnly));
  // GithubOnly is passed through whole and logs no one in.
  expectReply(call("/1/checkGitHubUserReady"), {200, githubOnly}, "GithubOnly");
  EXPECT_EQ(currentUser(), kLoggedOut);

  json complete = {{"success", true}, {"accountState", "Complete"}, {"token", kToken}, {"user", kUser}};
  cloud.answer("/oauth/github/check", answerJSON(complete));
  // The expected reply is the answer without its token, and the user becomes logged in.
  complete.erase("token");
  expectReply(call("/1/checkGitHubUserReady"), {200, complete}, "Complete");
  EXPECT_EQ(currentUser(), loggedIn(kUser));
  auto checks = cloud.requestsTo("/oauth/github/check");
  ASSERT_EQ(checks.size(), 3u);
  // Starting at 1 skips the check made before sign-in; the other two carry the URL's nonce and no
  // authorization.
  for (size_t i = 1; i < checks.size(); ++i) {
    EXPECT_EQ(checks[i].body, json({{"nonce", nonce}}).dump());
    EXPECT_EQ(checks[i].header("authorization"), "");
  }

  // An answer that is JSON but not an object gets the parse error.
  cloud.answer("/oauth/github/check", CloudAnswer{200, "[]"});
  expectReply(call("/1/checkGitHubUserReady"), {500, errorBody("couldn't parse github check response body")}, "array");
  cloud.answer("/oauth/github/check", answerJSON({{"success", false}}));
  expectReply(call("/1/checkGitHubUserReady"), {400, errorBody("github check failed (no error message)")}, "no text");

  // Status 3 from the opener makes init fail with that exit code in its text.
  opener.exitWith(3);
  expectReply(call("/1/initGitHubAuth"), {500, errorBody("unable to open browser: exit code3")}, "opener fails");
  // The failed attempt still ran the opener, with a nonce unlike the first one.
  EXPECT_NE(opener.openedURL().substr(prefix.size()), nonce) << "each sign-in draws a new nonce";
  opener.remove();
  // With the script gone, the error carries no exit code.
  expectReply(call("/1/initGitHubAuth"), {500, errorBody("unable to open browser")}, "no opener");
}

TEST_F(Accounts, OtherSendersAreRefusedBeforeAnythingHappens) {
  for (const char* route : {"/1/signup", "/1/login", "/1/logout", "/1/currentUser", "/1/updateUser",
                            "/1/initGitHubAuth", "/1/checkGitHubUserReady"}) {
    // Each route must answer this request with 403 and an error member.
    auto res = request("POST", route, "{}", {}, "127.0.0.1", "127.0.0.2");
    EXPECT_EQ(res.status, 403) << route;
    EXPECT_TRUE(res.json().contains("error")) << route << ": " << res.body;
  }
  // No request reached the cloud, and the opener recorded nothing.
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_EQ(readFile(opener.dir() + "/opened"), "");
}

// A cloud whose certificate comes from another CA, one that is not there, and a host that is
// not only a host: nothing is stored and log-out still succeeds.
TEST(AccountFailures, UntrustedUnreachableAndInvalidClouds) {
  // The daemon was not told to trust this CA, so TLS with this cloud must fail.
  TestCA otherCA("murvel untrusted test CA");
  SubstituteCloud untrusted(otherCA.issue());
  untrusted.answer("/api/signup", answerJSON({{"success", true}, {"token", kToken}, {"user", kUser}}));
  struct Case {
    std::string host;
    std::string signupError;
  };
  for (const Case& c : std::vector<Case>{{untrusted.hostPort(), "error making signup request"},
                                         {"localhost:1", "error making signup request"},
                                         {"localhost/evil", "error constructing request"}}) {
    // A fresh daemon for each case, pointed at that case's host.
    Daemon daemon(cloudOptions(c.host));
    expectReply(call("/1/signup", "{}"), {500, errorBody(c.signupError)}, c.host);
    // Log-out succeeds even though signup failed.
    expectReply(call("/1/logout"), {200, {{"success", true}}}, c.host);
    EXPECT_EQ(currentUser(), kLoggedOut) << c.host;
  }
  // The untrusted cloud saw no request, so the failure came before any request was sent.
  EXPECT_TRUE(untrusted.requests().empty());
  EXPECT_EQ(allReplies.find(kToken), std::string::npos);
  // This test has no fixture TearDown, so it clears allReplies itself.
  allReplies.clear();
}

// A cloud that accepts connections and never answers holds no request past the connect limit.
TEST(AccountFailures, SilentCloudTimesOut) {
  SubstituteCloud silent(testCA().issue());
  silent.setSilent(true);
  Daemon daemon(cloudOptions(silent.hostPort()));
  // Both requests run at the same time, so the daemon must time out each one while the cloud holds
  // it open.
  auto signup = std::async(std::launch::async, [] { return post("/1/signup", "{}"); });
  auto login = std::async(std::launch::async, [] { return post("/1/login", "{}"); });
  expectReply(signup.get(), {500, errorBody("error making signup request")}, "signup");
  expectReply(login.get(), {500, errorBody("login error from backend")}, "login");
  // The daemon's log must report the timeout within the wait given here.
  EXPECT_TRUE(daemon.waitForLog("timed out", 1000));
}

}  // namespace
}  // namespace murvel::e2e
