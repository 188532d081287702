// The output of one execution as the daemon keeps it: the terminal buffer that "all" and
// "output" show, and the raw bytes (control sequences included) that a terminal renderer
// replays. Both keep at most the scrollback limit; beyond it the oldest lines are dropped and
// the text begins with a line saying how much. Raw offsets count every byte ever received, so
// a client can tell whether an update continues what it has. Until the program sends a control
// sequence or moves the cursor, the text is the raw bytes exactly, so they are kept once.
//
// Bytes reach it as valid UTF-8 (the writer replaces invalid bytes and never splits a
// character), so raw offsets count the same bytes a client decodes.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "termbuf/term_buffer.h"

namespace murvel::session {

inline constexpr size_t kDefaultScrollback = 16u << 20;

class ExecutionOutput {
 public:
  explicit ExecutionOutput(size_t scrollbackLimit = kDefaultScrollback) : limit_(scrollbackLimit) {}

  struct Appended {
    bool cleared = false;
    MaybeError error;
    size_t rawStart = 0;  // offset of the chunk in the raw output
  };
  Appended append(std::string_view chunk);

  // The buffer's text after the note on what was dropped, if anything was.
  std::string text() const;
  std::string raw() const;
  size_t rawEnd() const;

  // Runs `read(buffer, dropped, droppedNote)` under the lock: the buffer, the bytes dropped
  // before its text, and the note on them (empty when nothing was dropped).
  template <class Read>
  auto read(Read&& read) const {
    std::lock_guard lock(mutex_);
    return read(buffer_, dropped_, droppedNote());
  }
  // Bytes of the buffer's text dropped so far.
  size_t dropped() const;

 private:
  std::string droppedNote() const;
  void keepWithinLimit();
  void keepRawApart();
  size_t rawEndLocked() const;

  mutable std::mutex mutex_;
  termbuf::TermBuffer buffer_;
  size_t dropped_ = 0;
  bool rawIsText_ = true;  // raw_ is empty and the buffer's text stands for it
  std::string raw_;
  size_t rawDropped_ = 0;
  size_t limit_;
};

// The longest prefix of `bytes` that ends on a character boundary of UTF-8; what follows is at
// most three bytes of a character that the next chunk may complete.
size_t completeUtf8Prefix(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);
// `bytes` with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);

}  // namespace murvel::session
