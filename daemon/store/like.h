// SQLite's LIKE without an ESCAPE clause, in memory: "%" matches any run of characters, "_"
// one character, ASCII letters ignore case. Characters are read the way SQLite reads UTF-8
// (a lead byte and the continuation bytes after it; malformed ones count as U+FFFD), and
// both texts end at their first NUL byte, as they do for SQLite's C strings.
#pragma once

#include <string_view>

namespace murvel::store {

bool likeMatches(std::string_view pattern, std::string_view text);

}  // namespace murvel::store
