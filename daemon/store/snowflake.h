// Label ids: the UTC minute they were made in, then random readable characters, so ids made
// close together sort and group by time.
#pragma once

#include <chrono>
#include <string>

namespace murvel::store {

// How many characters readableRandomString draws from.
inline constexpr int readableLettersCount = 32;

// n characters drawn uniformly from "23456789abcdefghijkmnpqrstuvwxyz" with the process-wide
// generator, which is seeded with the process start time in whole seconds.
std::string readableRandomString(int n);

// "YYYYMMDD-HHMM:" of now in UTC followed by 6 readable characters: 20 characters.
std::string makeSnowflake(std::chrono::system_clock::time_point now);
std::string makeSnowflake();

}  // namespace murvel::store
