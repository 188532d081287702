/*
 * Keeps a cache of JSON-escaped output, split into pieces that are addressed by absolute byte
 * offsets (buffer index plus dropped). refresh reads the buffer once and resets the cache when its
 * offsets no longer fit. It then trims pieces that fell out of the buffer and escapes any newly
 * completed lines. It returns the note, the cached pieces and a freshly escaped last line.
 */
#include "run/escaped_output.h"

#include "core/json.h"

namespace murvel::run {
namespace {

// Pieces below this size are joined with the next, so the parts stay few however often a
// program pauses.
constexpr size_t kSmallPiece = 64 << 10;

Part escaped(std::string_view text) {
  std::string out;
  json::appendEscaped(out, text);
  return makePart(std::move(out));
}

}  // namespace

std::vector<Part> EscapedOutput::refresh(const session::ExecutionOutput& output, bool erased) {
  return output.read([&](const termbuf::TermBuffer& buffer, size_t dropped, const std::string& note) {
    std::string_view text = buffer.Bytes();
    const size_t lastLineStart = buffer.lastLineStart();
    // The cache is discarded if lines before the last were rewritten (stableEnd_ lies past the new
    // last line) or if everything cached was dropped.
    if (erased || stableEnd_ > dropped + lastLineStart || stableEnd_ < dropped) {
      pieces_.clear();
      stableEnd_ = dropped;
    }
    dropBefore(buffer, dropped);
    appendStable(buffer, dropped, lastLineStart);
    std::vector<Part> parts;
    parts.reserve(pieces_.size() + 2);
    if (!note.empty()) parts.push_back(escaped(note));
    for (const auto& piece : pieces_) parts.push_back(piece.text);
    // The last line is never cached because it can still be rewritten in place, as "progress
    // 10%\r" is.
    parts.push_back(escaped(text.substr(lastLineStart)));
    return parts;
  });
}

void EscapedOutput::forget() {
  pieces_.clear();
  pieces_.shrink_to_fit();
  stableEnd_ = 0;
}

void EscapedOutput::dropBefore(const termbuf::TermBuffer& buffer, size_t dropped) {
  size_t gone = 0;
  while (gone < pieces_.size() && pieces_[gone].end <= dropped) ++gone;
  pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<long>(gone));
  if (!pieces_.empty() && pieces_.front().start < dropped) {
    Piece& first = pieces_.front();
    // A piece cut by the drop is re-escaped from its surviving bytes. For example, piece [0,100)
    // with dropped 40 becomes buffer bytes [0,60) with start 40.
    first.text = escaped(buffer.Bytes().substr(0, first.end - dropped));
    first.start = dropped;
  }
}

void EscapedOutput::appendStable(const termbuf::TermBuffer& buffer, size_t dropped, size_t lastLineStart) {
  const size_t end = dropped + lastLineStart;
  if (end <= stableEnd_) return;
  // For example, dropped 10, stableEnd_ 30 and lastLineStart 50 give end 60 and substr(20, 30).
  std::string_view fresh = buffer.Bytes().substr(stableEnd_ - dropped, end - stableEnd_);
  if (!pieces_.empty() && pieces_.back().text->size() < kSmallPiece) {
    Piece& last = pieces_.back();
    // The join builds a new Part and does not edit the old one, which messages may still hold.
    std::string joined = *last.text;
    json::appendEscaped(joined, fresh);
    last.text = makePart(std::move(joined));
    last.end = end;
  } else {
    pieces_.push_back({escaped(fresh), stableEnd_, end});
  }
  stableEnd_ = end;
}

}  // namespace murvel::run
