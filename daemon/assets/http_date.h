// HTTP dates, as in Last-Modified and If-Modified-Since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "assets/tree.h"

namespace murvel::assets {

// "Sun, 06 Nov 1994 08:49:37 GMT", to the whole second below t.
std::string formatHTTPDate(Time t);

// Seconds since the Unix epoch of a date in the preferred form or one of the two obsolete
// ones ("Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"); nullopt for anything
// else, including impossible dates.
std::optional<int64_t> parseHTTPDate(std::string_view text);

// Whole seconds since the Unix epoch, rounded down.
int64_t unixSeconds(Time t);

}  // namespace murvel::assets
