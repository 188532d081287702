// An execution's output as JSON string content, kept up to date by escaping only what changed:
// the lines before the last never change unless the display was erased.
#pragma once

#include <string>
#include <string_view>

#include "termbuf/term_buffer.h"

namespace murvel::run {

class EscapedOutput {
 public:
  // Brings the escaped text up to date with the buffer; erased tells that lines before the
  // last may have changed since the previous call.
  void refresh(const termbuf::TermBuffer& buffer, bool erased);
  // The escaped lines before the last one, and the escaped last line.
  std::string_view stable() const { return stable_; }
  std::string_view tail() const { return tail_; }

 private:
  std::string stable_;
  size_t stableBytes_ = 0;  // bytes of the buffer that stable_ holds
  std::string tail_;
};

}  // namespace murvel::run
