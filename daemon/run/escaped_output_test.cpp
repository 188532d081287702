#include "run/escaped_output.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace murvel::run {
namespace {

std::string joined(const std::vector<Part>& parts) {
  std::string text;
  for (const auto& part : parts) text += *part;
  return text;
}

std::string escaped(std::string_view s) {
  std::string q = json::quote(s);
  return q.substr(1, q.size() - 2);
}

const std::vector<std::string> kChunks = {
    "abc\r\nde",        "f\r\n<&>\n",    "progress 10%\r",  "progress 90%\r\n", "\x1b[2Jafter clear\n",
    "line\x1b[3GX\n",   "\xff\xfe bad\n", "tail\x1b[K",      "\x1b[1Jkept",      "\x1b[1;2G broken \x1b[2J",
    "\"quoted\"\\\n",   "a long line without an end that keeps going and going",
    "\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n",
};

// The cached escape must always equal escaping the whole text afresh, also while the scrollback
// limit drops old lines (small limits make every chunk drop some).
TEST(EscapedOutput, FollowsTheOutputThroughAppendsRewritesErasesAndDrops) {
  for (size_t limit : {size_t{1} << 20, size_t{40}, size_t{17}}) {
    session::ExecutionOutput output(limit);
    EscapedOutput out;
    std::vector<Part> earlier;
    std::string earlierText;
    for (int round = 0; round < 3; ++round) {
      for (const auto& chunk : kChunks) {
        auto result = output.append(chunk);
        auto parts = out.refresh(output, result.cleared);
        EXPECT_EQ(joined(parts), escaped(output.text())) << "limit " << limit << " after " << escaped(chunk);
        // Parts handed out earlier never change under a message that holds them.
        EXPECT_EQ(joined(earlier), earlierText);
        earlier = parts;
        earlierText = joined(parts);
      }
    }
  }
}

}  // namespace
}  // namespace murvel::run
