/*
 * Checks formatting against known instants and parsing of all three forms, including rejection of
 * malformed text, trailing bytes and impossible calendar or clock values.
 */
#include "assets/http_date.h"

#include <gtest/gtest.h>

namespace murvel::assets {
namespace {

// 784111777 is 9075 days of 86400 seconds plus 31777 seconds, which is 08:49:37.
constexpr int64_t k1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HTTPDate, FormatsWholeSecondsInGMT) {
  using namespace std::chrono;
  // 999,999,999 extra nanoseconds must not round up to 08:49:38.
  EXPECT_EQ(formatHTTPDate(Time(seconds(k1994) + nanoseconds(999'999'999))), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHTTPDate(Time(seconds(1584216900))), "Sat, 14 Mar 2020 20:15:00 GMT");
  EXPECT_EQ(formatHTTPDate(Time{}), "Thu, 01 Jan 1970 00:00:00 GMT");
  // 2000 is divisible by 400, so 29 Feb exists in that year.
  EXPECT_EQ(formatHTTPDate(Time(seconds(951782400))), "Tue, 29 Feb 2000 00:00:00 GMT");
}

// The failing cases cover a missing or wrong zone, a trailing space or NUL, a one-digit day, a
// lowercase month, days that do not exist (31 Nov, 29 Feb 2100, day 0), out-of-range clock fields
// and years that are not exactly four digits.
TEST(HTTPDate, ParsesTheThreeForms) {
  struct Case {
    std::string text;
    std::optional<int64_t> seconds;
  };
  for (const Case& c : std::vector<Case>{
           {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
           {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
           {"Sun Nov  6 08:49:37 1994", k1994},
           {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
           {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
           {"Saturday, 14-Mar-20 20:15:00 GMT", 1584216900},
           {"Sat Mar 14 20:15:00 2020", 1584216900},
           {"", std::nullopt},
           {"yesterday", std::nullopt},
           {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
           {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
           {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
           {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
           {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
           {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
           {"Mon, 29 Feb 2100 00:00:00 GMT", std::nullopt},
           {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
           {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
           {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
           {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
           {"Sun, 06 Nov -994 08:49:37 GMT", std::nullopt},
           {"Sun, 06 Nov 99999 08:49:37 GMT", std::nullopt},
           {std::string("Sun, 06 Nov 1994 08:49:37 GMT\0", 30), std::nullopt},
       }) {
    // Streaming the text names the failing case.
    EXPECT_EQ(parseHTTPDate(c.text), c.seconds) << c.text;
  }
}

}  // namespace
}  // namespace murvel::assets
