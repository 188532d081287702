#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
}  // namespace murvel::platform
