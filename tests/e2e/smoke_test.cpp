// One command line end to end: init, watch, run, output, finish.
#include <gtest/gtest.h>

#include "e2e/daemon.h"
#include "e2e/terminal.h"

namespace murvel::e2e {
namespace {

TEST(Smoke, EchoStreamsToWatcher) {
  Daemon daemon;
  Terminal term;
  ASSERT_FALSE(term.termID.empty());
  Watcher watcher(term.termID);
  ASSERT_TRUE(watcher.connected()) << watcher.error();
  // Saved before run because it identifies this line in the watcher's messages and in the reuse
  // check below.
  const std::string execID = term.nextExecID;
  auto reply = term.run({"echo hi", {"echo", "hi"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto execution = reply.json();
  // run answers at once with an unfinished, empty execution; the output arrives later through the
  // watcher.
  EXPECT_EQ(execution["finished"], false);
  EXPECT_EQ(execution["output"], "");
  auto finish = watcher.waitForType("cmdFinish", execID);
  ASSERT_TRUE(finish.is_object()) << daemon.logText();
  EXPECT_EQ(Terminal::lastOutput(watcher, execID), "hi\r\n");
  EXPECT_EQ(finish["prev"]["output"], "hi\r\n");
  EXPECT_NE(finish["nextExecID"], execID);
  // Reusing the finished execID is refused with 400 "invalid execID", since each finish hands out
  // a new one.
  auto again = term.run({"echo hi", {"echo", "hi"}}, execID);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.json()["error"], "invalid execID");
  auto view = term.view();
  // The first history entry then holds the finished state and the full output.
  EXPECT_EQ(view["executionHistory"][0]["finished"], true);
  EXPECT_EQ(view["executionHistory"][0]["output"], "hi\r\n");
}

}  // namespace
}  // namespace murvel::e2e
