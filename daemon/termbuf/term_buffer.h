// The output model of one execution: a list of byte lines with a cursor, fed chunk by chunk.
//
// Only CSI "G" (move to column), "J" (erase in display) and "K" (erase in line) are interpreted;
// every other control sequence is logged and dropped, every other byte (control characters
// included) is stored. The cursor always sits on the last line, so all lines but the last are
// finished: each holds the line feed that finished it, normally as its last byte.
//
// The lines live back to back in one string, so the whole text is available without joining.
// A finished line normally ends at its line feed; one that had a line feed stored inside it
// keeps the rest of the line after it, so only such lines are indexed by their length. Writing
// touches only the tail of the text.
//
// No lock: the owner serialises the writer and the readers.
#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace murvel::termbuf {

class TermBuffer {
 public:
  struct WriteResult {
    size_t consumed;
    bool cleared;  // the chunk erased the display (CSI 1J or 2J)
    MaybeError error;
  };

  // `width` clamps column moves; 0 means no limit.
  explicit TermBuffer(long width = 0);

  // Stores the chunk, interpreting the control sequences it holds whole; a sequence split
  // between two chunks is not recognised. Every byte counts as consumed. The error is the
  // parameter parse failure of the last "G", "J" or "K" sequence with a parameter, if any.
  WriteResult Write(std::string_view chunk);

  // Store bytes as they are, without interpreting control sequences.
  MaybeError WriteByte(char byte);
  size_t WriteString(std::string_view text);

  // All lines joined with no separator.
  const std::string& String() const { return text_; }
  std::string_view Bytes() const { return text_; }

  // Drops at least `bytes` from the front, whole lines first; only when the lines before the
  // last are not enough does the last line lose its beginning (the cursor moves with it).
  // Returns the bytes dropped.
  size_t dropFront(size_t bytes);

  // Negative columns become 0; with a width, columns at or past it become width - 1.
  void setCol(long column);

  // Views for tests; `index` is below lineCount().
  size_t lineCount() const { return finishedLines_ + 1; }
  std::string_view line(size_t index) const;
  long row() const { return static_cast<long>(finishedLines_); }
  long col() const { return col_; }
  long width() const { return width_; }
  // Where the cursor's line begins in the text: what comes before it no longer changes unless
  // the display is erased.
  size_t lastLineStart() const { return lastLineStart_; }
  // The cursor stands right after the last byte, so plain text is appended as it is.
  bool cursorAtEnd() const { return static_cast<size_t>(col_) == lastLineLength(); }

 private:
  size_t lastLineLength() const { return text_.size() - lastLineStart_; }
  void finishLine();
  void flushPlainLines();
  void forgetFirstLines(size_t count);
  void forgetLines();
  // Calls visit(end) with the end of each finished line in order while it returns true.
  template <class Visit>
  void forEachFinishedLine(Visit&& visit) const;

  void storeText(std::string_view text);
  void storeInLine(std::string_view bytes);
  size_t storeColumn();

  size_t readEscape(std::string_view chunk, size_t pos, WriteResult& result);
  void dispatch(std::string_view sequence, WriteResult& result);
  void eraseInDisplay(long mode, WriteResult& result);
  void eraseInLine(long mode);

  // Logs an unimplemented sequence once per buffer and final byte: a program printing colours
  // would otherwise write a log line for every one of them.
  void reportOnce(char finalByte, std::string_view text);

  std::string text_;
  std::string lineIndex_;  // runs of finished lines, oldest first (see forEachFinishedLine)
  size_t trailingPlainLines_ = 0;  // lines ending at their line feed after the last run
  size_t finishedLines_ = 0;
  size_t lastLineStart_ = 0;
  std::bitset<256> reported_;
  long col_ = 0;
  long width_ = 0;
};

}  // namespace murvel::termbuf
