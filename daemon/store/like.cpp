#include "store/like.h"

#include <cstdint>

namespace murvel::store {
namespace {

// Decodes the character at `at` and moves past it, as SQLite's UTF-8 reader does.
std::uint32_t readChar(std::string_view s, size_t& at) {
  std::uint32_t c = static_cast<unsigned char>(s[at++]);
  if (c < 0xc0) return c;
  c = c < 0xe0 ? c - 0xc0 : c < 0xf0 ? c - 0xe0 : c < 0xf8 ? c - 0xf0 : c < 0xfc ? c - 0xf8 : c < 0xfe ? c - 0xfc : 0;
  while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xc0) == 0x80) {
    c = (c << 6) + (0x3f & static_cast<unsigned char>(s[at++]));
  }
  if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  return c;
}

std::uint32_t fold(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

std::string_view untilNul(std::string_view s) { return s.substr(0, s.find('\0')); }

}  // namespace

// Greedy matching that returns to the last "%" on a mismatch: each "%" only ever needs to
// absorb more of the text, so the earlier ones never need revisiting.
bool likeMatches(std::string_view pattern, std::string_view text) {
  pattern = untilNul(pattern);
  text = untilNul(text);
  size_t p = 0, t = 0;
  size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      starP = ++p;
      starT = t;
      continue;
    }
    if (p < pattern.size()) {
      size_t nextP = p, nextT = t;
      const std::uint32_t pc = readChar(pattern, nextP);
      const std::uint32_t tc = readChar(text, nextT);
      if (pc == '_' || fold(pc) == fold(tc)) {
        p = nextP;
        t = nextT;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    readChar(text, starT);  // the last "%" takes one more character
    p = starP;
    t = starT;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

}  // namespace murvel::store
