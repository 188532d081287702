#include "session/output.h"

#include <fmt/format.h>

namespace murvel::session {
namespace {

// Dropping stops a little below the limit, so that a program that keeps writing does not make
// every chunk drop (and every update re-escape) a line or two.
size_t dropTarget(size_t limit) { return limit - limit / 16; }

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
  Appended appended;
  auto written = buffer_.Write(chunk);
  appended.cleared = written.cleared;
  appended.error = std::move(written.error);
  appended.rawStart = rawDropped_ + raw_.size();
  raw_.append(chunk);
  keepWithinLimit();
  return appended;
}

void ExecutionOutput::keepWithinLimit() {
  if (buffer_.Bytes().size() > limit_) dropped_ += buffer_.dropFront(buffer_.Bytes().size() - dropTarget(limit_));
  if (raw_.size() <= limit_) return;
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
  return raw_;
}

size_t ExecutionOutput::rawEnd() const {
  std::lock_guard lock(mutex_);
  return rawDropped_ + raw_.size();
}

size_t ExecutionOutput::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace murvel::session
