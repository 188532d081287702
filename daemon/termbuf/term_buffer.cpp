#include "termbuf/term_buffer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/log.h"

namespace murvel::termbuf {
namespace {

constexpr char kEscape = '\x1b';

// Padding stops here so that one "G" with a huge column cannot make the buffer grow without bound.
constexpr size_t kMaxPaddedColumn = 4096;

bool isParameterByte(char byte) {
  const auto b = static_cast<unsigned char>(byte);
  return b >= 0x20 && b <= 0x3f;
}

bool isFinalByte(char byte) {
  const auto b = static_cast<unsigned char>(byte);
  return b >= 0x40 && b <= 0x7e;
}

// One signed decimal integer (`text` is not empty): an optional sign, then digits only, within
// the range of a long.
Result<long> parseParameter(std::string_view text) {
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  const bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!allDigits) return Error(fmt::format("invalid CSI parameter \"{}\"", text));
  // from_chars takes a leading minus but not a plus.
  const std::string_view number = text.front() == '+' ? digits : text;
  long value = 0;
  const auto [end, status] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (status != std::errc()) return Error(fmt::format("CSI parameter \"{}\" out of range", text));
  return value;
}

void appendVarint(std::string& out, size_t value) {
  while (value >= 0x80) {
    out += static_cast<char>(0x80 | (value & 0x7f));
    value >>= 7;
  }
  out += static_cast<char>(value);
}

size_t readVarint(std::string_view in, size_t& pos) {
  size_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[pos++]);
    value |= static_cast<size_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return value;
  }
}

}  // namespace

TermBuffer::TermBuffer(long width) : width_(width) {}

TermBuffer::WriteResult TermBuffer::Write(std::string_view chunk) {
  WriteResult result{chunk.size(), false, std::nullopt};
  size_t pos = 0;
  while (pos < chunk.size()) {
    const size_t escape = chunk.find(kEscape, pos);
    if (escape == std::string_view::npos) {
      storeText(chunk.substr(pos));
      break;
    }
    storeText(chunk.substr(pos, escape - pos));
    pos = readEscape(chunk, escape + 1, result);
  }
  return result;
}

MaybeError TermBuffer::WriteByte(char byte) {
  storeText(std::string_view(&byte, 1));
  return std::nullopt;
}

size_t TermBuffer::WriteString(std::string_view text) {
  storeText(text);
  return text.size();
}

void TermBuffer::reportOnce(char finalByte, std::string_view text) {
  const auto kind = static_cast<unsigned char>(finalByte);
  if (reported_.test(kind)) return;
  reported_.set(kind);
  log::line(std::string(text));
}

size_t TermBuffer::dropFront(size_t bytes) {
  size_t cut = 0;
  size_t lines = 0;
  forEachFinishedLine([&](size_t end) {
    cut = end;
    ++lines;
    return cut < bytes;
  });
  if (cut < bytes) {
    cut = std::min(bytes, text_.size());
    col_ = std::max(0L, col_ - static_cast<long>(cut - lastLineStart_));
  }
  if (cut == 0) return 0;
  text_.erase(0, cut);
  forgetFirstLines(lines);
  lastLineStart_ = lastLineStart_ > cut ? lastLineStart_ - cut : 0;
  return cut;
}

void TermBuffer::setCol(long column) {
  if (column < 0) column = 0;
  if (width_ > 0 && column >= width_) column = width_ - 1;
  col_ = column;
}

std::string_view TermBuffer::line(size_t index) const {
  size_t start = 0;
  size_t end = text_.size();
  size_t seen = 0;
  forEachFinishedLine([&](size_t lineEnd) {
    if (seen++ == index) {
      end = lineEnd;
      return false;
    }
    start = lineEnd;
    return true;
  });
  return std::string_view(text_).substr(start, end - start);
}

// Index entries: a varint v, even for v / 2 lines that each end at their line feed, odd for one
// line of (v - 1) / 2 bytes with a line feed inside it. Lines of the first kind, all of them
// when the program never moves the cursor back, cost nothing each.
template <class Visit>
void TermBuffer::forEachFinishedLine(Visit&& visit) const {
  size_t end = 0;
  auto plainLines = [&](size_t count) {
    for (; count > 0; --count) {
      end = text_.find('\n', end) + 1;
      if (!visit(end)) return false;
    }
    return true;
  };
  for (size_t read = 0; read < lineIndex_.size();) {
    const size_t entry = readVarint(lineIndex_, read);
    if (entry % 2 == 0) {
      if (!plainLines(entry / 2)) return;
    } else {
      end += entry / 2;
      if (!visit(end)) return;
    }
  }
  plainLines(trailingPlainLines_);
}

void TermBuffer::finishLine() {
  if (text_.back() == '\n') {
    ++trailingPlainLines_;
  } else {
    flushPlainLines();
    appendVarint(lineIndex_, 2 * (text_.size() - lastLineStart_) + 1);
  }
  ++finishedLines_;
  lastLineStart_ = text_.size();
}

void TermBuffer::flushPlainLines() {
  if (trailingPlainLines_ > 0) appendVarint(lineIndex_, 2 * trailingPlainLines_);
  trailingPlainLines_ = 0;
}

void TermBuffer::forgetFirstLines(size_t count) {
  finishedLines_ -= count;
  size_t read = 0;
  std::string rest;
  while (count > 0 && read < lineIndex_.size()) {
    const size_t entry = readVarint(lineIndex_, read);
    const size_t lines = entry % 2 == 0 ? entry / 2 : 1;
    if (lines > count) appendVarint(rest, 2 * (lines - count));
    count -= std::min(count, lines);
  }
  lineIndex_ = rest + lineIndex_.substr(read);
  trailingPlainLines_ -= count;
}

void TermBuffer::forgetLines() {
  lineIndex_.clear();
  trailingPlainLines_ = 0;
  finishedLines_ = 0;
  lastLineStart_ = 0;
}

void TermBuffer::storeText(std::string_view text) {
  while (!text.empty()) {
    const size_t lineFeed = text.find('\n');
    if (lineFeed == std::string_view::npos) {
      storeInLine(text);
      return;
    }
    storeInLine(text.substr(0, lineFeed + 1));
    // Whatever followed the cursor stays on the finished line; the new line starts after it.
    finishLine();
    col_ = 0;
    text.remove_prefix(lineFeed + 1);
  }
}

// Overwrites the line from the cursor on and appends what runs past its end.
void TermBuffer::storeInLine(std::string_view bytes) {
  const size_t at = storeColumn();
  const size_t overwritten = std::min(bytes.size(), lastLineLength() - at);
  text_.replace(lastLineStart() + at, overwritten, bytes.data(), overwritten);
  text_.append(bytes.data() + overwritten, bytes.size() - overwritten);
  col_ = static_cast<long>(at + bytes.size());
}

// Columns past the end of the line read as blanks, as a screen shows them: storing there first
// fills the gap with spaces, while erasing never adds bytes (erase to the end of the line leaves
// such a line as it is, erase from its start empties it). Past kMaxPaddedColumn the byte is
// stored at that column (or at the line's end, for a longer line) instead.
size_t TermBuffer::storeColumn() {
  const size_t length = lastLineLength();
  const auto column = static_cast<size_t>(col_);
  if (column <= length) return column;
  const size_t target = std::min(column, std::max(length, kMaxPaddedColumn));
  text_.append(target - length, ' ');
  return target;
}

// Reads what follows an ESC at `pos` and returns where the ground state resumes. A sequence
// cut off by the end of the chunk is dropped.
size_t TermBuffer::readEscape(std::string_view chunk, size_t pos, WriteResult& result) {
  if (pos >= chunk.size()) return chunk.size();
  if (chunk[pos] != '[') return pos + 1;
  const size_t begin = pos + 1;
  size_t end = begin;
  while (end < chunk.size() && isParameterByte(chunk[end])) ++end;
  if (end == chunk.size()) return end;
  if (isFinalByte(chunk[end])) {
    dispatch(chunk.substr(begin, end + 1 - begin), result);
  } else {
    // A broken sequence keeps its collected bytes as text and loses the byte that broke it.
    storeText(chunk.substr(begin, end - begin));
  }
  return end + 1;
}

// `sequence` is the collected text after ESC "[", final byte included.
void TermBuffer::dispatch(std::string_view sequence, WriteResult& result) {
  const char finalByte = sequence.back();
  if (finalByte != 'G' && finalByte != 'J' && finalByte != 'K') {
    reportOnce(finalByte, fmt::format("Received unimplemented escape: CSI {}", sequence));
    return;
  }
  long parameter = 0;
  const std::string_view text = sequence.substr(0, sequence.size() - 1);
  if (!text.empty()) {
    Result<long> parsed = parseParameter(text);
    if (!parsed) {
      result.error = parsed.error();
      return;
    }
    result.error.reset();
    parameter = *parsed;
  }
  if (finalByte == 'G') {
    // Columns on the wire count from 1; the smallest long stays clear of overflow.
    setCol(parameter == std::numeric_limits<long>::min() ? 0 : parameter - 1);
  } else if (finalByte == 'J') {
    eraseInDisplay(parameter, result);
  } else {
    eraseInLine(parameter);
  }
}

void TermBuffer::eraseInDisplay(long mode, WriteResult& result) {
  switch (mode) {
    case 0:  // the cursor is on the last line, so no line follows it
      break;
    case 1:
      text_.erase(0, lastLineStart_);
      forgetLines();
      result.cleared = true;
      break;
    case 2:
      text_.clear();
      forgetLines();
      col_ = 0;
      result.cleared = true;
      break;
    case 3:
      reportOnce('J', "Skipping CSI 3J because we don't have saved lines");
      break;
    default:
      break;
  }
}

void TermBuffer::eraseInLine(long mode) {
  const size_t start = lastLineStart_;
  const size_t cut = std::min(static_cast<size_t>(col_), lastLineLength());
  switch (mode) {
    case 0:
      text_.resize(start + cut);
      break;
    case 1:
      text_.erase(start, cut);
      col_ = 0;
      break;
    case 2:
      text_.resize(start);
      col_ = 0;
      break;
    default:
      break;
  }
}

}  // namespace murvel::termbuf
