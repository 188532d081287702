#include "run/escaped_output.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace murvel::run {
namespace {

std::string joined(const EscapedOutput& out) { return std::string(out.stable()) + std::string(out.tail()); }

std::string escaped(std::string_view s) {
  std::string q = json::quote(s);
  return q.substr(1, q.size() - 2);
}

// The cached escape must always equal escaping the whole text afresh.
TEST(EscapedOutput, FollowsTheBufferThroughAppendsRewritesAndErases) {
  const std::vector<std::string> chunks = {
      "abc\r\nde",        "f\r\n<&>\n",    "progress 10%\r",  "progress 90%\r\n", "\x1b[2Jafter clear\n",
      "line\x1b[3GX\n",   "\xff\xfe bad\n", "tail\x1b[K",      "\x1b[1Jkept",      "\x1b[1;2G broken \x1b[2J",
      "\"quoted\"\\\n",
  };
  termbuf::TermBuffer buffer;
  EscapedOutput out;
  for (const auto& chunk : chunks) {
    auto result = buffer.Write(chunk);
    out.refresh(buffer, result.cleared);
    EXPECT_EQ(joined(out), escaped(buffer.String())) << "after " << escaped(chunk);
  }
}

}  // namespace
}  // namespace murvel::run
