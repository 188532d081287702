// The output buffer fed chunk by chunk: its lines, cursor and size stay consistent, and no
// sequence makes it grow by more than the chunk and a padded line per line feed.
#include <algorithm>
#include <cstdint>

#include "check.h"
#include "core/log.h"
#include "termbuf/term_buffer.h"

using murvel::termbuf::TermBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  murvel::log::setSink([](std::string_view) {});
  if (size < 2) return 0;
  // First byte: the width (0, no limit, in half the cases); second: where chunks end.
  const long width = data[0] & 1 ? data[0] >> 1 : 0;
  const char cut = static_cast<char>(data[1]);
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  TermBuffer buffer(width);
  while (!rest.empty()) {
    std::string_view chunk = nextPiece(rest, cut);
    const size_t before = buffer.String().size();
    FUZZ_CHECK(buffer.Write(chunk).consumed == chunk.size());
    const size_t lines = 1 + std::count(chunk.begin(), chunk.end(), '\n');
    FUZZ_CHECK(buffer.String().size() <= before + chunk.size() + lines * 4096);
    if (!chunk.empty() && chunk.front() == 'D') buffer.dropFront(chunk.size());
    FUZZ_CHECK(buffer.lineCount() >= 1);
    FUZZ_CHECK(buffer.row() == static_cast<long>(buffer.lineCount()) - 1);
    FUZZ_CHECK(buffer.col() >= 0);
    size_t total = 0;
    for (size_t i = 0; i < buffer.lineCount(); ++i) total += buffer.line(i).size();
    FUZZ_CHECK(total == buffer.String().size());
    // Every line but the last is finished by its line feed.
    for (size_t i = 0; i + 1 < buffer.lineCount(); ++i) FUZZ_CHECK(buffer.line(i).find('\n') != std::string_view::npos);
  }
  return 0;
}
