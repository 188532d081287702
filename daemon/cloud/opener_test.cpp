/*
 * Runs openInBrowser against a fake xdg-open shell script in a temporary directory. Each case
 * checks the exit code reported and that the URL reaches the script as one unaltered argument.
 */
#include "cloud/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "unit/temp_dir.h"

namespace murvel::cloud {
namespace {

using namespace std::chrono_literals;

TEST(Opener, RunsXdgOpenFromTheSystemPathWithTheURLAlone) {
  struct Case {
    std::string name;
    std::string script;  // body of xdg-open; none: no opener on the path
    bool runs;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"opens", "exit 0", true, 0},
      {"fails", "exit 3", true, 3},
      {"stays until the browser ends", "exec /bin/sleep 3", true, 0},
      {"missing", "", false, 0},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    std::string bin = dir.mkdir("bin");
    if (!c.script.empty()) {
      std::string path = dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > " + (dir / "args") + "\n" +
                                                       c.script + "\n");
      chmod(path.c_str(), 0755);
    }
    // The path puts a relative entry and a directory without xdg-open before bin, so the search
    // must pass over both. The URL holds shell metacharacters that a shell would expand.
    auto result = openInBrowser("https://h.example/x?a=1&b=$(id)", {"relative", dir / "empty", bin}, 1s);
    ASSERT_EQ(result.ok(), c.runs) << c.name << ": " << (result.ok() ? "" : result.error().text());
    if (!c.runs) continue;
    // The sleeping script outlives the one-second wait, so it is reported as 0.
    EXPECT_EQ(*result, c.exitCode) << c.name;
    EXPECT_EQ(testing::readFile(dir / "args"), "https://h.example/x?a=1&b=$(id)|") << c.name;
  }
}

}  // namespace
}  // namespace murvel::cloud
