#include "run/escaped_output.h"

#include "core/json.h"

namespace murvel::run {

void EscapedOutput::refresh(const termbuf::TermBuffer& buffer, bool erased) {
  std::string_view text = buffer.Bytes();
  const size_t lastLineStart = text.size() - buffer.line(buffer.lineCount() - 1).size();
  if (erased || lastLineStart < stableBytes_) {
    stable_.clear();
    stableBytes_ = 0;
  }
  json::appendEscaped(stable_, text.substr(stableBytes_, lastLineStart - stableBytes_));
  stableBytes_ = lastLineStart;
  tail_.clear();
  json::appendEscaped(tail_, text.substr(lastLineStart));
}

}  // namespace murvel::run
