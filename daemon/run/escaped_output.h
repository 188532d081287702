// An execution's output as JSON string content, kept up to date by escaping only what changed:
// the lines before the last never change unless the display was erased, and dropping old lines
// only drops the escaped pieces that held them. The pieces are shared and never modified, so
// messages hold them while the escaped copy moves on.
#pragma once

#include <string>
#include <vector>

#include "core/outgoing.h"
#include "session/output.h"

namespace murvel::run {

class EscapedOutput {
 public:
  // Brings the escaped text up to date with the output and returns it whole, in parts. Erased
  // tells that lines before the last may have changed since the previous call.
  std::vector<Part> refresh(const session::ExecutionOutput& output, bool erased);
  // Lets the escaped text go; the next refresh escapes the whole output again.
  void forget();

 private:
  // Escaped text of the buffer's bytes [start, end), counted from the first byte ever written.
  struct Piece {
    Part text;
    size_t start;
    size_t end;
  };
  void dropBefore(const termbuf::TermBuffer& buffer, size_t dropped);
  void appendStable(const termbuf::TermBuffer& buffer, size_t dropped, size_t lastLineStart);

  std::vector<Piece> pieces_;
  size_t stableEnd_ = 0;
};

}  // namespace murvel::run
