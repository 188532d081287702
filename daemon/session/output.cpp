#include "session/output.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace murvel::session {
namespace {

// Dropping stops well below the limit: each drop moves the whole kept text to the front, so a
// program that keeps writing costs about three times its output in moves rather than a move of
// the whole text for every chunk.
size_t dropTarget(size_t limit) { return limit - limit / 4; }

// The length of the UTF-8 sequence that `lead` begins, or 0 when it begins none.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

bool isContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The length of the valid sequence at `pos`, 0 when invalid, or npos when it is cut short.
size_t validSequenceAt(std::string_view bytes, size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  const size_t length = sequenceLength(lead);
  if (length <= 1) return length;
  for (size_t i = 1; i < length; ++i) {
    if (pos + i >= bytes.size()) return std::string_view::npos;
    const auto next = static_cast<unsigned char>(bytes[pos + i]);
    if (!isContinuation(next)) return 0;
    // Overlong forms, surrogates and code points past U+10FFFF.
    if (i == 1 && ((lead == 0xe0 && next < 0xa0) || (lead == 0xed && next > 0x9f) ||
                   (lead == 0xf0 && next < 0x90) || (lead == 0xf4 && next > 0x8f))) {
      return 0;
    }
  }
  return length;
}

}  // namespace

size_t completeUtf8Prefix(std::string_view bytes) {
  const size_t from = bytes.size() > 3 ? bytes.size() - 3 : 0;
  for (size_t pos = from; pos < bytes.size(); ++pos) {
    if (validSequenceAt(bytes, pos) == std::string_view::npos) return pos;
  }
  return bytes.size();
}

bool isValidUtf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Output is mostly ASCII: eight bytes at a time while no byte has its high bit set.
    uint64_t word;
    while (pos + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if (word & 0x8080808080808080u) break;
      pos += sizeof word;
    }
    if (pos == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const size_t length = validSequenceAt(bytes, pos);
    if (length == 0 || length == std::string_view::npos) return false;
    pos += length;
  }
  return true;
}

std::string validUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t length = validSequenceAt(bytes, pos);
    if (length == 0 || length == std::string_view::npos) {
      out += "\xef\xbf\xbd";
      ++pos;
      continue;
    }
    out.append(bytes.substr(pos, length));
    pos += length;
  }
  return out;
}

ExecutionOutput::Appended ExecutionOutput::append(std::string_view chunk) {
  std::lock_guard lock(mutex_);
  if (rawIsText_ && (chunk.find('\x1b') != std::string_view::npos || !buffer_.cursorAtEnd())) keepRawApart();
  Appended appended;
  appended.rawStart = rawEndLocked();
  auto written = buffer_.Write(chunk);
  appended.cleared = written.cleared;
  appended.error = std::move(written.error);
  if (!rawIsText_) raw_.append(chunk);
  keepWithinLimit();
  return appended;
}

// From here on the buffer's text is no longer the bytes as they came.
void ExecutionOutput::keepRawApart() {
  raw_ = buffer_.String();
  rawDropped_ = dropped_;
  rawIsText_ = false;
}

size_t ExecutionOutput::rawEndLocked() const {
  return rawIsText_ ? dropped_ + buffer_.Bytes().size() : rawDropped_ + raw_.size();
}

void ExecutionOutput::keepWithinLimit() {
  const std::string_view text = buffer_.Bytes();
  if (text.size() > limit_) {
    const size_t bytes = text.size() - dropTarget(limit_);
    // The buffer drops whole lines while they are enough; the raw bytes must not begin inside
    // a character, so a cut inside the last line parts them.
    if (rawIsText_ && text.find('\n', bytes - 1) == std::string_view::npos) keepRawApart();
    dropped_ += buffer_.dropFront(bytes);
  }
  if (rawIsText_ || raw_.size() <= limit_) return;
  size_t cut = raw_.size() - dropTarget(limit_);
  // At a line's start when one is near, so that a replay begins in a sane state.
  size_t lineEnd = raw_.find('\n', cut);
  if (lineEnd != std::string::npos && lineEnd - cut < limit_ / 16) cut = lineEnd + 1;
  while (cut < raw_.size() && isContinuation(static_cast<unsigned char>(raw_[cut]))) ++cut;
  raw_.erase(0, cut);
  rawDropped_ += cut;
}

std::string ExecutionOutput::droppedNote() const {
  if (dropped_ == 0) return {};
  return fmt::format("[murvel: {} bytes of earlier output dropped]\n", dropped_);
}

std::string ExecutionOutput::text() const {
  std::lock_guard lock(mutex_);
  return droppedNote() + buffer_.String();
}

std::string ExecutionOutput::raw() const {
  std::lock_guard lock(mutex_);
  return rawIsText_ ? buffer_.String() : raw_;
}

size_t ExecutionOutput::rawEnd() const {
  std::lock_guard lock(mutex_);
  return rawEndLocked();
}

size_t ExecutionOutput::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace murvel::session
