// Start-up, the route layer and the access checks of the built daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "e2e/daemon.h"
#include "e2e/http_client.h"

namespace murvel::e2e {
namespace {

TEST(Startup, FirstStartCreatesConfigLogAndGreets) {
  Daemon daemon;
  const std::string dir = daemon.hostHome() + "/.murvel";
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The config directory is created owner-only, mode 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(daemon.stderrText().find("created directory at " + daemon.home() + "/.murvel"), std::string::npos);
  EXPECT_EQ(readFile(dir + "/config.toml"), "# murvel config\n[environment]\nPATH = [\n]\n");
  EXPECT_EQ(daemon.stdoutText(),
            "starting murveld.  hope you enjoy it :)\nUsing murvel server at murvel.example\n"
            "open http://127.0.0.1:6624/va/ in your browser\n");
  bool foundLog = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    // The log file has a fixed prefix followed by eight digits, an underscore and six digits.
    if (std::regex_match(name, std::regex("α12_\\d{8}_\\d{6}\\.log"))) foundLog = true;
  }
  EXPECT_TRUE(foundLog);
  EXPECT_TRUE(std::filesystem::exists(dir + "/data.db"));
  // /ping answers "pong" whatever the method.
  for (const char* method : {"GET", "POST", "DELETE"}) {
    auto res = request(method, "/ping");
    EXPECT_EQ(res.status, 200) << method;
    EXPECT_EQ(res.body, "pong") << method;
  }
}

TEST(Startup, RouteMatching) {
  Daemon daemon;
  // The page root without its trailing slash gets a 301 to "/va/".
  auto redirect = request("GET", "/va");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.headers["location"], "/va/");
  // A trailing slash, an unknown path and a bare version prefix all get the same plain-text 404.
  for (const char* path : {"/1/run/", "/nope", "/1"}) {
    auto res = request("GET", path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "404 page not found") << path;
  }
}

TEST(Startup, SecondDaemonFailsToServeAndExitsOne) {
  Daemon first;
  DaemonOptions options;
  // Waiting for serving is turned off because this daemon never serves; it must greet on stdout,
  // log the bind failure and exit with 1.
  options.waitUntilServing = false;
  Daemon second(options);
  EXPECT_EQ(second.waitExit(10000), 1);
  EXPECT_NE(second.stdoutText().find("starting murveld."), std::string::npos);
  EXPECT_NE(second.logText().find("address already in use"), std::string::npos) << second.logText();
}

TEST(Startup, ConfigDirThatIsAFileExitsOneBeforeGreeting) {
  DaemonOptions options;
  // A plain file where the config directory belongs: stderr warns and says it falls back to
  // defaults, yet the daemon exits with 1 before any greeting.
  options.homeFiles[".murvel"] = "not a directory";
  options.waitUntilServing = false;
  Daemon daemon(options);
  EXPECT_EQ(daemon.waitExit(10000), 1);
  EXPECT_EQ(daemon.stdoutText(), "");
  EXPECT_NE(daemon.stderrText().find("file (not a directory) already exists"), std::string::npos);
  EXPECT_NE(daemon.stderrText().find("proceeding with default config"), std::string::npos);
}

TEST(Startup, DatabaseThatIsNotADatabaseExitsTwo) {
  DaemonOptions options;
  // 4096 bytes of 'x' are not a valid database, so start-up fails with exit code 2 and prints no
  // greeting.
  options.homeFiles[".murvel/data.db"] = std::string(4096, 'x');
  options.waitUntilServing = false;
  Daemon daemon(options);
  EXPECT_EQ(daemon.waitExit(10000), 2);
  EXPECT_NE(daemon.stderrText().find("failed to initialize db: "), std::string::npos) << daemon.stderrText();
  EXPECT_EQ(daemon.stdoutText(), "");
}

TEST(Startup, HostAndOriginChecks) {
  Daemon daemon;
  // A foreign Host or Origin is refused with 403, even alongside a good Host; loopback names with
  // the daemon's port, IPv6 included, pass.
  const std::vector<std::pair<std::map<std::string, std::string>, int>> cases = {
      {{{"Host", "evil.example:6624"}}, 403},
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Host", "localhost:6624"}, {"Origin", "http://evil.example:6624"}}, 403},
      {{{"Host", "127.0.0.1:6624"}}, 200},
      {{{"Host", "localhost:6624"}, {"Origin", "http://localhost:6624"}}, 200},
      {{{"Host", "[::1]:6624"}}, 200},
  };
  for (const auto& [headers, status] : cases) {
    auto res = request("POST", "/1/init", "", headers);
    // std::map orders "Host" before "Origin", so the message shows the Host value whenever one is
    // set.
    EXPECT_EQ(res.status, status) << headers.begin()->second;
    if (status == 403) {
      EXPECT_TRUE(res.json().contains("error"));
    }
  }
  // Pages and the liveness route stay open.
  EXPECT_EQ(request("GET", "/ping", "", {{"Host", "evil.example:6624"}}).status, 200);
}

}  // namespace
}  // namespace murvel::e2e
