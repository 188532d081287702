// Random chunks heavy in escape-sequence bytes, checked against the buffer's invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include "termbuf/term_buffer.h"
#include "unit/log_capture.h"

namespace murvel::termbuf {
namespace {

std::string randomChunk(std::mt19937& random) {
  static constexpr std::string_view kPieces[] = {
      "\x1b", "[",  "\x1b[", "1",  "2",  "7",    ";", "?", "+", "-", "G",      "J",  "K",
      "m",    "\n", "\r",    "ab", "x",  "\x7f", " ", "(", "]", "\xc3\xa9", "\x07", "\t"};
  std::uniform_int_distribution<size_t> pieceCount(0, 24);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::string chunk;
  for (size_t n = pieceCount(random); n > 0; --n) chunk += kPieces[piece(random)];
  return chunk;
}

void expectInvariants(const TermBuffer& buffer) {
  ASSERT_GE(buffer.lineCount(), 1u);
  EXPECT_EQ(buffer.row(), static_cast<long>(buffer.lineCount()) - 1);
  std::string joined;
  for (size_t i = 0; i < buffer.lineCount(); ++i) {
    const std::string_view line = buffer.line(i);
    joined += line;
    if (i + 1 < buffer.lineCount()) {
      // A line feed stored inside a line leaves the rest of the line after it.
      EXPECT_NE(line.find('\n'), std::string_view::npos) << "finished line " << i;
    } else {
      EXPECT_EQ(line.find('\n'), std::string_view::npos) << "the cursor's line";
    }
  }
  EXPECT_EQ(buffer.String(), joined);
  EXPECT_EQ(buffer.Bytes(), buffer.String());
  EXPECT_GE(buffer.col(), 0);
}

// A stored byte lands at the cursor; a gap up to the cursor reads as spaces. Padding stops at
// column 4096, where a cursor further out stores instead.
void expectStoreAtCursor(const TermBuffer& buffer) {
  TermBuffer probe = buffer;
  const std::string before(buffer.line(buffer.row()));
  const size_t col =
      std::min(static_cast<size_t>(buffer.col()), std::max(before.size(), size_t{4096}));
  probe.WriteByte('Z');
  std::string expected = before;
  if (col < before.size()) {
    expected[col] = 'Z';
  } else {
    expected.append(col - before.size(), ' ');
    expected += 'Z';
  }
  EXPECT_EQ(probe.line(probe.row()), expected);
  EXPECT_EQ(probe.col(), static_cast<long>(col) + 1);
}

void feedRandomChunks(long width, unsigned seed) {
  testing::LogCapture quiet;
  std::mt19937 random(seed);
  TermBuffer buffer(width);
  for (int i = 0; i < 3000; ++i) {
    const std::string chunk = randomChunk(random);
    const auto result = buffer.Write(chunk);
    ASSERT_EQ(result.consumed, chunk.size());
    ASSERT_NO_FATAL_FAILURE(expectInvariants(buffer));
    expectStoreAtCursor(buffer);
    if (i % 40 == 39) {
      // Scrollback dropping: the text loses exactly its front, the lines stay whole.
      const std::string before = buffer.String();
      const size_t dropped = buffer.dropFront(std::uniform_int_distribution<size_t>(1, 30)(random));
      ASSERT_LE(dropped, before.size());
      EXPECT_EQ(buffer.String(), before.substr(dropped));
      ASSERT_NO_FATAL_FAILURE(expectInvariants(buffer));
    }
    if (::testing::Test::HasFailure()) FAIL() << "after chunk " << i << " of seed " << seed;
  }
}

TEST(TermBufferRandomTest, KeepsInvariantsWithoutWidth) { feedRandomChunks(0, 1); }

TEST(TermBufferRandomTest, KeepsInvariantsWithWidth) { feedRandomChunks(6, 2); }

// Write takes text without ESC in bulk; it must match storing the same bytes one at a time.
TEST(TermBufferRandomTest, PlainTextMatchesBytewiseStore) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> column(-2, 12);
  std::uniform_int_distribution<size_t> length(0, 40);
  TermBuffer bulk;
  TermBuffer bytewise;
  for (int i = 0; i < 2000; ++i) {
    std::string chunk;
    for (size_t n = length(random); n > 0; --n) {
      const char c = byte(random) < 40 ? '\n' : static_cast<char>(byte(random));
      chunk += c == '\x1b' ? 'e' : c;
    }
    const long col = column(random);
    bulk.setCol(col);
    bytewise.setCol(col);
    bulk.Write(chunk);
    for (char c : chunk) bytewise.WriteByte(c);
    ASSERT_EQ(bulk.String(), bytewise.String()) << "after chunk " << i;
    ASSERT_EQ(bulk.lineCount(), bytewise.lineCount());
    ASSERT_EQ(bulk.col(), bytewise.col());
  }
}

}  // namespace
}  // namespace murvel::termbuf
