/*
 * Tests TermBuffer, which stores bytes as lines with a cursor and acts on a few CSI escapes. A
 * table of WriteCase values passes its chunks through Write, one call each, then compares lines,
 * String, Bytes, cursor, the last Write's result and the captured log. Separate tests cover setCol
 * clamping, the raw WriteString and WriteByte paths, and dropFront, which removes bytes from the
 * front while keeping finished lines whole.
 */
#include "termbuf/term_buffer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "unit/log_capture.h"

// Kept as a separate literal so that a following letter or digit is not read as part of a hex
// escape.
#define ESC "\x1b"

namespace murvel::termbuf {
namespace {

// One table row for StoresAndInterprets. The constructor's defaults let rows that clear nothing,
// fail nothing and log nothing give only name, chunks, lines, row and col.
struct WriteCase {
  WriteCase(std::string name, std::vector<std::string> chunks, std::vector<std::string> lines,
            long row, long col, bool cleared = false, std::string error = "",
            std::string logged = "")
      : name(std::move(name)),
        chunks(std::move(chunks)),
        lines(std::move(lines)),
        row(row),
        col(col),
        cleared(cleared),
        error(std::move(error)),
        logged(std::move(logged)) {}

  std::string name;
  std::vector<std::string> chunks;  // each passed to one Write call
  // Expected lines in order; StoresAndInterprets also requires that their concatenation equals
  // String().
  std::vector<std::string> lines;
  // Index of the cursor's line. In every case here it is the last line.
  long row;
  // Zero-based cursor column after the last chunk.
  long col;
  bool cleared;        // as returned by the last Write
  std::string error;   // of the last Write; empty for none
  std::string logged;  // the one expected log line; empty for none
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

// Concatenates the parts in order; an empty vector gives "".
std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& part : parts) all += part;
  return all;
}

// Copies each line out of the buffer so the whole set can be compared with a case's vector of
// strings in one expectation.
std::vector<std::string> linesOf(const TermBuffer& buffer) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < buffer.lineCount(); ++i) lines.emplace_back(buffer.line(i));
  return lines;
}

class TermBufferWrite : public ::testing::TestWithParam<WriteCase> {};

// consumed is checked for every chunk, but cleared and error come only from the last Write. That
// is why ClearedOnlyForItsOwnChunk expects false after "[2J" arrived in the first chunk.
TEST_P(TermBufferWrite, StoresAndInterprets) {
  const WriteCase& c = GetParam();
  testing::LogCapture log;
  TermBuffer buffer;
  // Value-initialised so a case with no chunks would compare against a result with nothing cleared
  // and no error.
  TermBuffer::WriteResult result{};
  for (const auto& chunk : c.chunks) {
    result = buffer.Write(chunk);
    EXPECT_EQ(result.consumed, chunk.size());
  }
  EXPECT_EQ(linesOf(buffer), c.lines);
  EXPECT_EQ(buffer.String(), joined(c.lines));
  EXPECT_EQ(buffer.Bytes(), buffer.String());
  EXPECT_EQ(buffer.row(), c.row);
  EXPECT_EQ(buffer.col(), c.col);
  EXPECT_EQ(result.cleared, c.cleared);
  // A missing error compares as "", matching the row's default.
  EXPECT_EQ(result.error ? result.error->text() : "", c.error);
  // A row names at most one log line, so any extra or missing log output fails the case.
  const std::vector<std::string> expectedLog =
      c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged};
  EXPECT_EQ(log.lines(), expectedLog);
}

// ESC[100000G pads only up to column 4096, so the line is 4096 spaces and then the stored 'x',
// leaving the cursor at 4097.
const std::string kPadded = std::string(4096, ' ') + "x";

// Each row's name becomes its test name, so names must be unique identifiers. CSI parameters are
// 1-based, so ESC[3G puts the cursor on index 2, and 0 or a missing value acts like 1. A sequence
// split across chunks is not joined, and its bytes are stored as text. A parse error leaves the
// cursor and text alone until a later sequence parses. ESC[K takes a default parameter, so it
// keeps an earlier error.
INSTANTIATE_TEST_SUITE_P(
    Cases, TermBufferWrite,
    ::testing::Values(
        // Plain bytes.
        WriteCase{"LineFeedEndsLine", {"abc\nde"}, {"abc\n", "de"}, 1, 2},
        WriteCase{"CrLfStoredAsIs", {"ab\r\ncd"}, {"ab\r\n", "cd"}, 1, 2},
        WriteCase{"CarriageReturnDoesNotMove", {"ab\rc"}, {"ab\rc"}, 0, 4},
        WriteCase{"ControlBytesStored", {"a\tb\bc\x07"}, {"a\tb\bc\x07"}, 0, 6},
        WriteCase{"ChunksAppend", {"ab", "c\nd", "e"}, {"abc\n", "de"}, 1, 2},
        // Erase in display.
        WriteCase{"EraseDisplayAll", {"abc\nde" ESC "[2J"}, {""}, 0, 0, true},
        WriteCase{"EraseDisplayAllThenText", {"abc\nde" ESC "[2Jxy\nz"}, {"xy\n", "z"}, 1, 1, true},
        WriteCase{"EraseDisplayAbove", {"abc\nde" ESC "[1J"}, {"de"}, 0, 2, true},
        WriteCase{"EraseDisplayBelowChangesNothing", {"abc\nde" ESC "[J"}, {"abc\n", "de"}, 1, 2},
        WriteCase{"EraseDisplayZeroChangesNothing", {"abc\nde" ESC "[0J"}, {"abc\n", "de"}, 1, 2},
        WriteCase{"EraseDisplaySavedLinesLogged",
                  {"abc\nde" ESC "[3J"},
                  {"abc\n", "de"},
                  1,
                  2,
                  false,
                  "",
                  "Skipping CSI 3J because we don't have saved lines"},
        WriteCase{"EraseDisplayUnknownModeNoOp", {"abc\nde" ESC "[5J"}, {"abc\n", "de"}, 1, 2},
        WriteCase{"ClearedOnlyForItsOwnChunk", {"a" ESC "[2J", "b"}, {"b"}, 0, 1},
        // Move to column and erase in line.
        WriteCase{"MoveThenOverwrite", {"abcdef" ESC "[3GX"}, {"abXdef"}, 0, 3},
        WriteCase{"EraseToLineEnd", {"abcdef" ESC "[3G" ESC "[K"}, {"ab"}, 0, 2},
        WriteCase{"EraseToLineEndExplicitZero", {"abcdef" ESC "[3G" ESC "[0K"}, {"ab"}, 0, 2},
        WriteCase{"EraseFromLineStart", {"abcdef" ESC "[3G" ESC "[1K"}, {"cdef"}, 0, 0},
        WriteCase{"EraseWholeLine", {"abcdef" ESC "[3G" ESC "[2K"}, {""}, 0, 0},
        WriteCase{"EraseLineUnknownModeNoOp", {"abcdef" ESC "[3G" ESC "[7K"}, {"abcdef"}, 0, 2},
        WriteCase{"EraseLineKeepsEarlierLines", {"ab\ncd" ESC "[2Kx"}, {"ab\n", "x"}, 1, 1},
        WriteCase{"MoveWithoutParameter", {"abc" ESC "[Gx"}, {"xbc"}, 0, 1},
        WriteCase{"MoveToZero", {"abc" ESC "[0Gx"}, {"xbc"}, 0, 1},
        WriteCase{"MoveToOne", {"abc" ESC "[1Gx"}, {"xbc"}, 0, 1},
        WriteCase{"MoveWithPlusSign", {"abcdef" ESC "[+3GX"}, {"abXdef"}, 0, 3},
        WriteCase{"MoveNegativeClampsToZero", {"abc" ESC "[-5Gx"}, {"xbc"}, 0, 1},
        WriteCase{"MoveSmallestLong", {"abc" ESC "[-9223372036854775808Gx"}, {"xbc"}, 0, 1},
        WriteCase{"LineFeedInsideLineKeepsRest",
                  {"abcdef" ESC "[3G\nxy"},
                  {"ab\ndef", "xy"},
                  1,
                  2},
        // Column past the end of the line.
        WriteCase{"PastEndPadsWithSpaces", {"ab" ESC "[5GX"}, {"ab  X"}, 0, 5},
        WriteCase{"PastEndOnNewLine", {"abc\n" ESC "[3Gx"}, {"abc\n", "  x"}, 1, 3},
        WriteCase{"PastEndEraseToEndAddsNothing", {"ab" ESC "[5G" ESC "[K"}, {"ab"}, 0, 4},
        WriteCase{"PastEndEraseToEndThenStore", {"ab" ESC "[5G" ESC "[KX"}, {"ab  X"}, 0, 5},
        WriteCase{"PastEndEraseFromStartEmpties", {"ab" ESC "[5G" ESC "[1K"}, {""}, 0, 0},
        WriteCase{"PastEndPaddingIsBounded", {ESC "[100000Gx"}, {kPadded}, 0, 4097},
        // Other sequences.
        WriteCase{"ColourDroppedAndLogged",
                  {"a" ESC "[31mb"},
                  {"ab"},
                  0,
                  2,
                  false,
                  "",
                  "Received unimplemented escape: CSI 31m"},
        WriteCase{"PrivateModeLogged",
                  {ESC "[?25l"},
                  {""},
                  0,
                  0,
                  false,
                  "",
                  "Received unimplemented escape: CSI ?25l"},
        WriteCase{"LetterIsFinalByte",
                  {"a" ESC "[x"},
                  {"a"},
                  0,
                  1,
                  false,
                  "",
                  "Received unimplemented escape: CSI x"},
        WriteCase{"CharacterSetSwitchKeepsLetter", {ESC "(B"}, {"B"}, 0, 1},
        WriteCase{"TwoByteEscapeDropped", {"a" ESC "7b"}, {"ab"}, 0, 2},
        WriteCase{"WindowTitleLeavesText", {ESC "]0;t\x07" "x"}, {"0;t\x07" "x"}, 0, 5},
        // Broken and split sequences.
        WriteCase{"BrokenByLineFeed", {ESC "[12\nx"}, {"12x"}, 0, 3},
        WriteCase{"BrokenByEscape", {ESC "[1" ESC "[2J"}, {"1[2J"}, 0, 4},
        WriteCase{"BrokenByDelete", {"a" ESC "[1\x7f" "b"}, {"a1b"}, 0, 3},
        WriteCase{"BrokenByHighByte", {ESC "[1\xc3" "\xa9"}, {"1\xa9"}, 0, 2},
        WriteCase{"SplitSequenceNotRecognised", {"ab" ESC "[2", "Jc"}, {"abJc"}, 0, 4},
        WriteCase{"SplitAfterEscape", {"ab" ESC, "[2Jc"}, {"ab[2Jc"}, 0, 6},
        // Parameter parse errors.
        WriteCase{"ParseErrorLeavesCursor",
                  {"abc" ESC "[1;2G"},
                  {"abc"},
                  0,
                  3,
                  false,
                  "invalid CSI parameter \"1;2\""},
        WriteCase{"ParseErrorClearedByLaterParse", {"abc" ESC "[1;2G" ESC "[2K"}, {""}, 0, 0},
        WriteCase{"ParseErrorKeptByDefaultParameter",
                  {"abc" ESC "[1;2G" ESC "[K"},
                  {"abc"},
                  0,
                  3,
                  false,
                  "invalid CSI parameter \"1;2\""},
        WriteCase{"LastParseErrorWins",
                  {ESC "[1;2G" ESC "[?1K"},
                  {""},
                  0,
                  0,
                  false,
                  "invalid CSI parameter \"?1\""},
        WriteCase{"ParseErrorNotCarriedToNextChunk", {"abc" ESC "[1;2G", "d"}, {"abcd"}, 0, 4},
        WriteCase{"ParseErrorErasesNothing",
                  {"abc" ESC "[2 J"},
                  {"abc"},
                  0,
                  3,
                  false,
                  "invalid CSI parameter \"2 \""},
        WriteCase{"LoneSignIsAnError",
                  {"abc" ESC "[+G"},
                  {"abc"},
                  0,
                  3,
                  false,
                  "invalid CSI parameter \"+\""},
        WriteCase{"ParameterOutOfRange",
                  {"abc" ESC "[99999999999999999999G"},
                  {"abc"},
                  0,
                  3,
                  false,
                  "CSI parameter \"99999999999999999999\" out of range"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// Width 0 is the default; the SetCol cases show it only keeps the column from going negative.
TEST(TermBufferTest, NewBufferHoldsOneEmptyLine) {
  TermBuffer buffer;
  EXPECT_EQ(buffer.lineCount(), 1u);
  EXPECT_EQ(buffer.line(0), "");
  EXPECT_EQ(buffer.String(), "");
  EXPECT_EQ(buffer.row(), 0);
  EXPECT_EQ(buffer.col(), 0);
  EXPECT_EQ(buffer.width(), 0);
}

// WriteString returns the byte count, 8 here: "ab", ESC, "[2J", "\n" and "c". Neither call acts on
// ESC. A line feed written through WriteByte still ends the line, giving three lines with an empty
// third one and the cursor at row 2, column 0.
TEST(TermBufferTest, WriteStringAndWriteByteDoNotInterpret) {
  TermBuffer buffer;
  EXPECT_EQ(buffer.WriteString("ab" ESC "[2J\nc"), 8u);
  EXPECT_FALSE(buffer.WriteByte('\x1b').has_value());
  EXPECT_FALSE(buffer.WriteByte('\n').has_value());
  EXPECT_EQ(buffer.String(), "ab" ESC "[2J\nc" ESC "\n");
  EXPECT_EQ(buffer.lineCount(), 3u);
  EXPECT_EQ(buffer.row(), 2);
  EXPECT_EQ(buffer.col(), 0);
}

// Stores overwrite rather than insert: from column 1, 'X', 'Y' and 'Z' replace 'b', 'c' and 'd',
// and the cursor ends at 4.
TEST(TermBufferTest, WriteByteOverwritesAtCursor) {
  TermBuffer buffer;
  buffer.WriteString("abcdef");
  buffer.setCol(1);
  buffer.WriteByte('X');
  buffer.WriteString("YZ");
  EXPECT_EQ(buffer.String(), "aXYZef");
  EXPECT_EQ(buffer.col(), 4);
}

// A buffer width, the column passed to setCol and the column expected to be read back.
struct SetColCase {
  long width;
  long column;
  long expected;
};

class TermBufferSetCol : public ::testing::TestWithParam<SetColCase> {};

// Only setCol runs here, so the clamp applies to a direct call as well as to escapes.
TEST_P(TermBufferSetCol, Clamps) {
  const SetColCase& c = GetParam();
  TermBuffer buffer(c.width);
  buffer.setCol(c.column);
  EXPECT_EQ(buffer.col(), c.expected);
}

// With a positive width the column is kept in [0, width - 1]: 10 and 50 give 9 for width 10, and
// width 1 allows only 0. Width 0 leaves large columns as they are, up to 1000000.
INSTANTIATE_TEST_SUITE_P(Cases, TermBufferSetCol,
                         ::testing::Values(SetColCase{0, -3, 0}, SetColCase{0, 0, 0},
                                           SetColCase{0, 1000000, 1000000}, SetColCase{10, 9, 9},
                                           SetColCase{10, 10, 9}, SetColCase{10, 50, 9},
                                           SetColCase{10, -1, 0}, SetColCase{1, 5, 0}));

// ESC[9G asks for index 8, which width 5 clamps to 4, so 'X' replaces 'e' and the cursor ends at
// 5. Clamping sets no error.
TEST(TermBufferTest, MoveToColumnIsClampedByWidth) {
  TermBuffer buffer(5);
  const auto result = buffer.Write("abcdefgh" ESC "[9GX");
  EXPECT_FALSE(result.error.has_value());
  EXPECT_EQ(buffer.String(), "abcdXfgh");
  EXPECT_EQ(buffer.col(), 5);
}

// Dropping takes whole lines while they are enough, and then the start of the cursor's line.
TEST(TermBufferTest, DropFrontTakesWholeLinesFirst) {
  // Bytes requested, bytes dropFront reports as dropped, the lines left, and the cursor column
  // afterwards.
  struct Case {
    size_t bytes;
    size_t dropped;
    std::vector<std::string> lines;
    long col;
  };
  // Start: "ab\n", "cd\n", "ef". Asking for 1 or 3 bytes drops the first line whole (3). Asking
  // for 4 takes both finished lines (6), because any part of a finished line takes all of it.
  // Asking for 7 takes those 6, then cuts 1 byte from the cursor's line, leaving "f" with the
  // column moved from 2 to 1. Asking for 100 stops at all 8 bytes, leaving one empty line.
  const Case cases[] = {
      {1, 3, {"cd\n", "ef"}, 2},
      {3, 3, {"cd\n", "ef"}, 2},
      {4, 6, {"ef"}, 2},
      {7, 7, {"f"}, 1},
      {100, 8, {""}, 0},
  };
  for (const auto& c : cases) {
    TermBuffer buffer;
    buffer.Write("ab\ncd\nef");
    EXPECT_EQ(buffer.dropFront(c.bytes), c.dropped) << c.bytes;
    EXPECT_EQ(linesOf(buffer), c.lines) << c.bytes;
    EXPECT_EQ(buffer.col(), c.col) << c.bytes;
    // Writing after a drop must append to the remaining cursor line and then start a new one.
    buffer.Write("\nz");
    std::vector<std::string> after = c.lines;
    after.back() += "\n";
    after.push_back("z");
    EXPECT_EQ(linesOf(buffer), after) << c.bytes;
  }
}

// A line feed stored inside a line does not end it: dropping cuts where the line ends.
TEST(TermBufferTest, DropFrontKeepsTheRestOfALineAfterAStoredLineFeed) {
  // The cursor moves to index 2, 'x' replaces 'c', and the line feed replaces 'd', ending the
  // line. The stored line is "abx\nef".
  TermBuffer buffer;
  buffer.Write("abcdef" ESC "[3Gx\ngh");
  ASSERT_EQ(linesOf(buffer), (std::vector<std::string>{"abx\nef", "gh"}));
  // Asking for 4 bytes reaches into that line, so all 6 of its bytes go, leaving the cursor's line
  // at offset 0.
  EXPECT_EQ(buffer.dropFront(4), 6u);
  EXPECT_EQ(linesOf(buffer), (std::vector<std::string>{"gh"}));
  EXPECT_EQ(buffer.lastLineStart(), 0u);
}

// Lines that end at their line feed and lines with one inside, short and long, mixed: each
// reads back, and dropping keeps the rest as it was.
TEST(TermBufferTest, MixedLinesKeepTheirBounds) {
  TermBuffer buffer;
  // Writes length 'a's, moves to index 3, and lets the line feed replace the fourth 'a'. For 200
  // that gives "aaa\n" and 196 more 'a's. For 5 it gives "aaa\na".
  auto inside = [](size_t length) {  // a line feed at column 3, the rest of the line after it
    return std::string(length, 'a') + ESC "[4G\n";
  };
  buffer.Write("p1\np2\n" + inside(200) + "p3\n" + inside(20000) + inside(5) + "p4\np5\nlast");
  const std::vector<std::string> lines = {"p1\n", "p2\n", "aaa\n" + std::string(196, 'a'), "p3\n",
                                          "aaa\n" + std::string(19996, 'a'), "aaa\na", "p4\n", "p5\n", "last"};
  ASSERT_EQ(linesOf(buffer), lines);
  // 6 bytes of p1 and p2 leave 1 requested, which takes the whole 200-byte line: 3 + 3 + 200 =
  // 206.
  EXPECT_EQ(buffer.dropFront(7), 206u);  // p1, p2 and the 200-byte line
  EXPECT_EQ(linesOf(buffer), (std::vector<std::string>(lines.begin() + 3, lines.end())));
  // p3 takes 3 of the 10 bytes; the 7 left reach into the 20000-byte line, which goes whole: 3 +
  // 20000 = 20003.
  EXPECT_EQ(buffer.dropFront(10), 20003u);
  EXPECT_EQ(linesOf(buffer), (std::vector<std::string>(lines.begin() + 5, lines.end())));
  // The 5-byte line takes 5 of the 7 bytes; the 2 left take p4 whole: 5 + 3 = 8.
  EXPECT_EQ(buffer.dropFront(7), 8u);  // the 5-byte line and p4
  EXPECT_EQ(linesOf(buffer), (std::vector<std::string>(lines.begin() + 7, lines.end())));
}

}  // namespace
}  // namespace murvel::termbuf
