/*
 * Reads and writes the date forms HTTP uses in headers such as Last-Modified. Each parser walks a
 * Cursor through one fixed grammar; after a failed step every later step also fails and yields
 * zeros, so only finished() decides whether the fields are used. parseHTTPDate tries the preferred
 * form, then the RFC 850 form, then asctime, and hands the first grammar match to toUnixSeconds,
 * which rejects impossible calendar and clock values. formatHTTPDate writes only the preferred
 * form, in GMT, floored to the whole second.
 */
#include "assets/http_date.h"

#include <fmt/format.h>

#include <array>
#include <cctype>

namespace murvel::assets {
namespace {

using namespace std::chrono;

// Sunday comes first, so weekday::c_encoding (0 for Sunday) indexes this array directly.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Index plus one is the month number; matching is case-sensitive, so "nov" fails.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Reads a date from left to right; every step fails once one step has failed.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool literal(std::string_view s) {
    // Assigning false and returning it also latches the failure for every later call.
    if (!ok_ || rest_.substr(0, s.size()) != s) return ok_ = false;
    rest_.remove_prefix(s.size());
    return true;
  }

  // Exactly `digits` decimal digits.
  int number(size_t digits) {
    // On failure this returns 0 (the assigned false); callers still store it, but finished() then
    // reports false.
    if (!ok_ || rest_.size() < digits) return ok_ = false;
    int value = 0;
    for (size_t i = 0; i < digits; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(rest_[i]))) return ok_ = false;
      value = value * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(digits);
    return value;
  }

  // The index of the name at the cursor.
  template <size_t N>
  int name(const std::array<std::string_view, N>& names) {
    // Names are tried in order and matched as prefixes; after an earlier failure the loop does not
    // run and the call returns 0.
    for (size_t i = 0; ok_ && i < N; ++i) {
      if (rest_.substr(0, names[i].size()) == names[i]) {
        rest_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    return ok_ = false;
  }

  // hh:mm:ss
  void clock(Fields& f) {
    f.hour = number(2);
    literal(":");
    f.minute = number(2);
    literal(":");
    f.second = number(2);
  }

  bool peek(char c) const { return ok_ && !rest_.empty() && rest_[0] == c; }
  // Trailing text, even one space or a NUL byte, makes the parse fail.
  bool finished() const { return ok_ && rest_.empty(); }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Fields> parsePreferred(std::string_view text) {
  Cursor c(text);
  Fields f;
  c.name(kShortDays);
  c.literal(", ");
  f.day = c.number(2);
  c.literal(" ");
  f.month = c.name(kMonths) + 1;
  c.literal(" ");
  f.year = c.number(4);
  c.literal(" ");
  c.clock(f);
  c.literal(" GMT");
  return c.finished() ? std::optional(f) : std::nullopt;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<Fields> parseRFC850(std::string_view text) {
  Cursor c(text);
  Fields f;
  c.name(kLongDays);
  c.literal(", ");
  f.day = c.number(2);
  c.literal("-");
  f.month = c.name(kMonths) + 1;
  c.literal("-");
  const int yy = c.number(2);
  // Two-digit years below 69 are 20xx and the rest 19xx: "94" gives 1994 and "20" gives 2020.
  f.year = yy < 69 ? 2000 + yy : 1900 + yy;
  c.literal(" ");
  c.clock(f);
  c.literal(" GMT");
  return c.finished() ? std::optional(f) : std::nullopt;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<Fields> parseAsctime(std::string_view text) {
  Cursor c(text);
  Fields f;
  c.name(kShortDays);
  c.literal(" ");
  f.month = c.name(kMonths) + 1;
  c.literal(" ");
  // asctime pads a one-digit day with a second space ("Nov  6"); that case reads one digit,
  // otherwise two.
  if (c.peek(' ')) {
    c.literal(" ");
    f.day = c.number(1);
  } else {
    f.day = c.number(2);
  }
  c.literal(" ");
  c.clock(f);
  c.literal(" ");
  f.year = c.number(4);
  return c.finished() ? std::optional(f) : std::nullopt;
}

std::optional<int64_t> toUnixSeconds(const Fields& f) {
  const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)}, day{static_cast<unsigned>(f.day)}};
  // ok() rejects 31 Nov, 29 Feb 2100 and day 0; fields are never negative because only digits are
  // read, so upper bounds suffice.
  if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  // Days since 1970-01-01; for 6 Nov 1994 that is 9075, and 9075*86400 + 8*3600 + 49*60 + 37 =
  // 784111777.
  const int64_t days = sys_days(date).time_since_epoch().count();
  return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

}  // namespace

// floor rounds toward the past, so a time before the epoch gives the earlier second.
int64_t unixSeconds(Time t) { return floor<seconds>(t).time_since_epoch().count(); }

std::string formatHTTPDate(Time t) {
  const auto secs = floor<seconds>(t);
  // secs - dayStart lies in [0, 86400), so hh_mm_ss receives a plain time of day.
  const auto dayStart = floor<days>(secs);
  const year_month_day date(dayStart);
  const hh_mm_ss clock(secs - dayStart);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kShortDays[weekday(dayStart).c_encoding()],
                     static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

std::optional<int64_t> parseHTTPDate(std::string_view text) {
  // The first grammar that matches decides; an impossible date in that form gives nullopt without
  // trying the other forms.
  for (auto parse : {parsePreferred, parseRFC850, parseAsctime}) {
    if (auto fields = parse(text)) return toUnixSeconds(*fields);
  }
  return std::nullopt;
}

}  // namespace murvel::assets
