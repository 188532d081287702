/*
 * Checks the platform account helpers against the system. The current account is compared with the
 * password database, home lookup is tried for known, unknown and empty names, and the host name is
 * compared with the kernel's.
 */
#include "platform/account.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "unit/temp_dir.h"

namespace murvel::platform {
namespace {

TEST(Account, CurrentAccountComesFromTheAccountDatabase) {
  auto account = currentAccount();
  ASSERT_TRUE(account.ok()) << account.error().text();
  EXPECT_FALSE(account->username.empty());
  EXPECT_EQ(homeOfUser(account->username), account->homeDir);
  EXPECT_EQ(account->shell, std::string(getpwuid(getuid())->pw_shell));
}

TEST(Account, UnknownUserHasNoHome) {
  EXPECT_EQ(homeOfUser("no-such-user-of-murvel"), std::nullopt);
  EXPECT_EQ(homeOfUser(""), std::nullopt);
}

TEST(Account, HostNameIsTheKernelsName) {
  auto name = hostName();
  ASSERT_TRUE(name.ok()) << name.error().text();
#ifdef __linux__
  std::string kernel = murvel::testing::readFile("/proc/sys/kernel/hostname");
  // The proc file ends in a newline that the host name does not have.
  if (!kernel.empty() && kernel.back() == '\n') kernel.pop_back();
  EXPECT_EQ(*name, kernel);
#else
  EXPECT_FALSE(name->empty());
#endif
}

}  // namespace
}  // namespace murvel::platform
