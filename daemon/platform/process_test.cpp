#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace murvel::platform {
namespace {

// The child gets the extra descriptor as its 3, and nothing else of the daemon's.
TEST(Spawn, ExtraDescriptorBecomesThree) {
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  SpawnOptions options;
  options.path = "/bin/sh";
  // Only the shell's own descriptors are listed: test opens none, and nothing runs beside it.
  options.argv = {"sh", "-c",
                  "printf reported >&3; for fd in $(seq 0 40); do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done"};
  options.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  options.extraFd = report[1];
  auto run = runCaptured(options);
  ::close(report[1]);
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(run->output, "0 1 2 3 ");
  char buf[64] = {};
  EXPECT_EQ(::read(report[0], buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "reported");
  ::close(report[0]);
}

// Two captured programs at once: each one's output is its own, and one whose result is not
// wanted is stopped and reaped without waiting for it to end.
TEST(CapturedChild, RunsBesideAnotherAndCanBeAbandoned) {
  SpawnOptions slow;
  slow.path = "/bin/sh";
  slow.argv = {"sh", "-c", "echo slow; exec sleep 60"};
  SpawnOptions quick = slow;
  quick.argv = {"sh", "-c", "echo quick; exit 4"};
  auto abandoned = startCaptured(slow);
  auto finished = startCaptured(quick);
  ASSERT_TRUE(abandoned.ok() && finished.ok());
  auto run = finishCaptured(*finished);
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(run->output, "quick\n");
  EXPECT_EQ(run->exitCode, 4);
  const auto start = std::chrono::steady_clock::now();
  abandonCaptured(*abandoned);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  errno = 0;
  EXPECT_EQ(::waitpid(abandoned->pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  slow.path = "/nonexistent/program";
  EXPECT_FALSE(startCaptured(slow).ok());
}

}  // namespace
}  // namespace murvel::platform
