// GitHub sign-in through the daemon and a running murvel-relay, with a small fake GitHub (the
// substitute cloud over TLS) answering the code exchange and the user lookup; the test plays
// the browser that follows the relay's redirect and GitHub's callback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cloud/substitute_cloud.h"
#include "e2e/daemon.h"
#include "e2e/http_client.h"
#include "relay_process.h"

namespace murvel::e2e {
namespace {

using nlohmann::json;

// The browser opener the daemon runs: it writes down the URL it was given.
class RecordingOpener {
 public:
  // mkdtemp fills in the XXXXXX of tmpl and returns it. The script, named xdg-open and made
  // executable by chmod 0755, writes its first argument to "opened" without a trailing newline.
  // options() puts this directory first on the daemon's PATH.
  RecordingOpener() {
    char tmpl[] = "/tmp/murvel-relay-opener-XXXXXX";
    dir_ = mkdtemp(tmpl);
    writeFile(dir_ + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + dir_ + "/opened\n");
    chmod((dir_ + "/xdg-open").c_str(), 0755);
  }
  ~RecordingOpener() { std::filesystem::remove_all(dir_); }
  const std::string& dir() const { return dir_; }
  std::string opened() const { return readFile(dir_ + "/opened"); }

 private:
  std::string dir_;
};

// The value runs from after "name=" to the next '&' or the end. For "...?redirect=app&nonce=abc"
// and "nonce", find('&') gives npos and substr takes the rest, "abc". Returns empty when the name
// is absent and does no decoding.
std::string queryValue(const std::string& url, const std::string& name) {
  const size_t at = url.find(name + "=");
  if (at == std::string::npos) return {};
  const size_t start = at + name.size() + 1;
  return url.substr(start, url.find('&', start) - start);
}

class RelayGithub : public ::testing::Test {
 protected:
  // Members initialize in declaration order: github first, because the relay's settings need its
  // hostPort, then relay and opener, and daemon last, because options() reads both.
  testing::SubstituteCloud github{relayCA().issue()};
  // The fake GitHub serves both the web and the API URLs, and the client ID and secret are the
  // values the test later finds in the code exchange.
  RelayProcess relay{RelayOptions{"[github]\nclientID = \"cid-1\"\nclientSecret = \"csecret-1\"\nwebURL = \"https://" +
                                  github.hostPort() + "\"\napiURL = \"https://" + github.hostPort() + "/api/v3\"\n"}};
  RecordingOpener opener;
  Daemon daemon{options()};

  DaemonOptions options() {
    DaemonOptions o;
    o.homeFiles[".murvel/config.toml"] = "murvelHost = \"" + relay.hostPort() + "\"\n[environment]\n";
    // The opener's directory comes first, so the daemon runs the recording xdg-open.
    o.systemFiles["/etc/environment"] = "PATH=\"" + opener.dir() + ":/usr/bin:/bin\"\n";
    o.env = {{"SSL_CERT_FILE", relayCA().caFile()}, {"SSL_CERT_DIR", "/nonexistent"}, {"DISPLAY", ":7"}};
    return o;
  }

  // The daemon opens the sign-in page; the browser is sent to GitHub and comes back with a code.
  void signInAtGithub(const std::string& code) {
    ASSERT_EQ(post("/1/initGitHubAuth").status, 200);
    const std::string page = opener.opened();
    // rfind(prefix, 0) == 0 checks that the opened URL starts with the relay's init page.
    ASSERT_EQ(page.rfind(relay.url("/oauth/github/init?redirect=app&nonce="), 0), 0u) << page;
    const std::string nonce = queryValue(page, "nonce");

    // Before the browser reaches the relay, readiness is refused.
    auto early = post("/1/checkGitHubUserReady");
    EXPECT_EQ(early.status, 400);
    EXPECT_EQ(early.json()["error"], "the GitHub sign-in has not finished yet");

    auto init = relayRequest("GET", page);
    ASSERT_EQ(init.status, 302);
    const std::string authorize = init.header("Location");
    EXPECT_EQ(authorize.rfind("https://" + github.hostPort() + "/login/oauth/authorize?client_id=cid-1", 0), 0u) << authorize;
    EXPECT_EQ(queryValue(authorize, "state"), nonce);
    // The test plays GitHub's callback with the code and the nonce as state; the relay then
    // exchanges the code with the fake GitHub.
    auto back = relayRequest("GET", relay.url("/oauth/github/callback?code=" + code + "&state=" + nonce));
    EXPECT_EQ(back.status, 200) << back.body;
  }
};

TEST_F(RelayGithub, NewGithubUserSignsUpWithPrefillThenSignsInDirectly) {
  github.answer("/login/oauth/access_token", {200, R"({"access_token":"gho_fake1","token_type":"bearer"})"});
  github.answer("/api/v3/user", {200, R"({"id":4242,"login":"octo","email":"octo@gh.test"})"});

  signInAtGithub("code-1");
  auto ready = post("/1/checkGitHubUserReady");
  ASSERT_EQ(ready.status, 200) << ready.body;
  // GithubOnly means the GitHub user has no account yet: a prefill is sent back and nobody is
  // signed in.
  EXPECT_EQ(ready.json()["accountState"], "GithubOnly");
  const json prefill = ready.json()["prefill"];
  EXPECT_EQ(prefill, (json{{"username", "octo"}, {"email", "octo@gh.test"}, {"githubID", "4242"}}));
  EXPECT_EQ(post("/1/currentUser").json()["authenticated"], false);

  // Exactly one code exchange carried the code and the app secret, and the user lookup used the
  // token it returned.
  auto exchange = github.requestsTo("/login/oauth/access_token");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_NE(exchange[0].body.find("code=code-1"), std::string::npos);
  EXPECT_NE(exchange[0].body.find("client_secret=csecret-1"), std::string::npos);
  EXPECT_EQ(github.requestsTo("/api/v3/user").at(0).header("authorization"), "Bearer gho_fake1");

  // The page's sign-up form sends the prefill's githubID back as a number.
  auto signup = postJSON("/1/signup", {{"username", "octo"}, {"email", "octo@gh.test"}, {"passwd", "long enough pw"}, {"githubID", 4242}});
  ASSERT_EQ(signup.status, 200) << signup.body;
  EXPECT_EQ(post("/1/logout").status, 200);

  // The second sign-in finds the linked account, so the state is Complete and the daemon is signed
  // in.
  signInAtGithub("code-2");
  auto complete = post("/1/checkGitHubUserReady");
  ASSERT_EQ(complete.status, 200) << complete.body;
  EXPECT_EQ(complete.json()["accountState"], "Complete");
  EXPECT_EQ(complete.json()["user"]["username"], "octo");
  auto current = post("/1/currentUser").json();
  EXPECT_EQ(current["authenticated"], true);
  EXPECT_EQ(current["user"]["username"], "octo");
  EXPECT_EQ(relay.logText().find("gho_fake"), std::string::npos) << "the relay logged GitHub's token";
  EXPECT_EQ(relay.logText().find("csecret-1"), std::string::npos) << "the relay logged the app's secret";
}

TEST_F(RelayGithub, CallbacksThatDoNotMatchASignInAreRefused) {
  github.answer("/login/oauth/access_token", {401, R"({"error":"bad_verification_code"})"});
  // An unknown nonce is refused before any code is exchanged.
  auto unknown = relayRequest("GET", relay.url("/oauth/github/callback?code=c&state=no-such-nonce"));
  EXPECT_EQ(unknown.status, 400);
  EXPECT_TRUE(github.requestsTo("/login/oauth/access_token").empty()) << "a code was exchanged for an unknown sign-in";

  ASSERT_EQ(post("/1/initGitHubAuth").status, 200);
  const std::string nonce = queryValue(opener.opened(), "nonce");
  ASSERT_EQ(relayRequest("GET", opener.opened()).status, 302);
  auto refused = relayRequest("GET", relay.url("/oauth/github/callback?code=bad&state=" + nonce));
  // The fake GitHub rejects the code, and the relay reports that as 502.
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(post("/1/checkGitHubUserReady").status, 400);
  EXPECT_EQ(post("/1/currentUser").json()["authenticated"], false);

  // A sign-up may not claim a GitHub account that no sign-in showed.
  auto claimed = postJSON("/1/signup", {{"username", "eve"}, {"email", "eve@x.test"}, {"passwd", "long enough pw"}, {"githubID", 4242}});
  // No lookup succeeded in this test, so githubID 4242 cannot be claimed.
  EXPECT_EQ(claimed.status, 400);
  EXPECT_EQ(claimed.json()["error"], "that GitHub account is not verified here: sign in with GitHub again");
}

}  // namespace
}  // namespace murvel::e2e
