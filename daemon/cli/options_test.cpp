/*
 * Checks argument parsing against a table of argument lists with the expected action and error
 * line. It also checks that only an "address already in use" error produces the hint about a
 * murveld already running.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

namespace murvel::cli {
namespace {

// The cases cover each accepted flag, an unknown flag, an empty string and an extra argument after
// a valid flag.
TEST(ParseArguments, OnlyNoArgumentStarts) {
  struct Case {
    std::vector<std::string> args;
    Action want;
    std::string error;
  } cases[] = {
      {{}, Action::Start, ""},
      {{"--version"}, Action::Version, ""},
      {{"-V"}, Action::Version, ""},
      {{"--help"}, Action::Help, ""},
      {{"-h"}, Action::Help, ""},
      {{"--port=1"}, Action::Fail, "murveld: unexpected argument '--port=1' (see murveld --help)"},
      {{""}, Action::Fail, "murveld: unexpected argument '' (see murveld --help)"},
      {{"--help", "extra"}, Action::Fail, "murveld: unexpected argument 'extra' (see murveld --help)"},
  };
  for (const auto& c : cases) {
    Choice got = parseArguments(c.args);
    // The argument list is printed on failure so that a broken case can be identified.
    EXPECT_EQ(got.action, c.want) << testing::PrintToString(c.args);
    EXPECT_EQ(got.error, c.error);
  }
}

// The two inputs differ only in their suffix, and only the first one gets the hint.
TEST(ListenFailureLine, NamesARunningDaemonOnlyWhenThePortIsTaken) {
  EXPECT_EQ(listenFailureLine("listen tcp :6624: address already in use"),
            "murveld: port 6624 is already in use, most likely by a murveld already running: open "
            "http://127.0.0.1:6624/va/ in your browser\n");
  EXPECT_EQ(listenFailureLine("listen tcp :6624: permission denied"),
            "murveld: cannot serve on port 6624: listen tcp :6624: permission denied\n");
}

}  // namespace
}  // namespace murvel::cli
