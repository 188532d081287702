// When waiting for the remote daemon is pointless, with real children standing in for the ssh
// processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "remote/link.h"

namespace murvel::remote {
namespace {

using namespace std::chrono_literals;

Child started(const std::string& script) {
  auto child = Child::start({"/bin/sh", "-c", script});
  EXPECT_TRUE(child) << child.error().text();
  return std::move(child).value();
}

// Asks until the answer holds for a moment after both children had time to end.
MaybeError settled(Link& link) {
  std::this_thread::sleep_for(300ms);
  return link.wayGone();
}

TEST(Link, KnowsWhenTheWayIsGone) {
  struct Case {
    const char* tunnel;
    const char* daemon;
    const char* gone;  // a part of the reason, or nullptr
  };
  const Case cases[] = {
      {"sleep 30", "sleep 30", nullptr},
      {"sleep 30", "exit 1", nullptr},  // an earlier daemon holds the port and answers
      {"exit 255", "sleep 30", "the ssh tunnel ended with exit code 255"},
      {"sleep 30", "exit 127", "could not be started (ssh exit code 127)"},
      {"sleep 30", "exit 255", "could not be started (ssh exit code 255)"},
  };
  for (const auto& c : cases) {
    Link link(TunnelDir::make().value(), started(c.tunnel), started(c.daemon));
    auto gone = settled(link);
    if (!c.gone) {
      EXPECT_FALSE(gone) << c.tunnel << " / " << c.daemon << ": " << gone->text();
    } else {
      ASSERT_TRUE(gone) << c.tunnel << " / " << c.daemon;
      EXPECT_NE(gone->text().find(c.gone), std::string::npos) << gone->text();
    }
  }
}

TEST(Link, LeavesNoProcessAndNoDirectoryBehind) {
  auto dir = TunnelDir::make().value();
  const std::string socketDir = dir->socketPath().substr(0, dir->socketPath().rfind('/'));
  Child tunnel = started("sleep 30");
  Child daemon = started("sleep 30");
  const pid_t pids[] = {tunnel.pid(), daemon.pid()};
  {
    Link link(std::move(dir), std::move(tunnel), std::move(daemon));
    link.close();
    for (pid_t pid : pids) EXPECT_EQ(::kill(pid, 0), -1) << pid;
  }
  EXPECT_NE(::access(socketDir.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace murvel::remote
