/*
 * Supplies the store's real clock, floors time points to whole Unix seconds, and writes seconds as
 * local RFC 3339 text from localtime_r's fields and the zone's tm_gmtoff offset.
 */
#include "store/clock.h"

#include <fmt/format.h>

#include <ctime>

namespace murvel::store {

Clock systemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

std::int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string formatLocalRFC3339(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (local.tm_gmtoff == 0) return out + "Z";
  // Offsets with a seconds part (old local mean times) are cut to whole minutes.
  long minutes = local.tm_gmtoff / 60;
  // The sign is taken before the absolute value: a gmtoff of -12600 gives -210 minutes, written as
  // "-03:30".
  char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  return out + fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

}  // namespace murvel::store
