/*
 * Checks that openPty makes ^H the terminal's erase character, so a line typed with a backspace
 * reaches a program reading whole lines already edited.
 */
#include "platform/pty.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace murvel::platform {
namespace {

TEST(OpenPty, BackspaceFromTheClientErasesInALine) {
  auto pty = openPty();
  ASSERT_TRUE(pty) << pty.error().text();
  // The \b erases the x, so canonical mode hands the reader "abc\n".
  const std::string typed = "abx\bc\n";
  ASSERT_EQ(::write(pty->controller, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  char buf[64];
  ssize_t n = ::read(pty->child, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, n), "abc\n");
  ::close(pty->controller);
  ::close(pty->child);
}

}  // namespace
}  // namespace murvel::platform
