// Time as the store sees it: a clock that tests can replace, and the conversions between
// points in time and the whole seconds kept in the database.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace murvel::store {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The real time; what the stores use unless given another clock.
Clock systemClock();

// Whole seconds since 1970-01-01 00:00 UTC, rounded down.
std::int64_t unixSeconds(std::chrono::system_clock::time_point t);

// RFC 3339 in the local zone with its offset, e.g. "2025-03-14T09:15:02+01:00", or with a
// final "Z" when the offset is zero.
std::string formatLocalRFC3339(std::int64_t unixSeconds);

}  // namespace murvel::store
