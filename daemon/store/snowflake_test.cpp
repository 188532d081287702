/*
 * Checks makeSnowflake at fixed instants: a 14-character UTC minute prefix followed by six
 * characters from the readable alphabet. Also checks that readableRandomString draws every
 * character of that alphabet and nothing outside it.
 */
#include "store/snowflake.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace murvel::store {
namespace {

// A separate copy of the alphabet, so the checks do not depend on the one being tested.
constexpr std::string_view readable = "23456789abcdefghijkmnpqrstuvwxyz";

std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

bool allReadable(std::string_view s) {
  return s.find_first_not_of(readable) == std::string_view::npos;
}

TEST(Snowflake, IsUtcMinuteThenSixReadableCharacters) {
  std::string id = makeSnowflake(at(1741943702));  // 2025-03-14 09:15:02 UTC
  ASSERT_EQ(id.size(), 20u);
  EXPECT_EQ(id.substr(0, 14), "20250314-0915:");
  EXPECT_TRUE(allReadable(id.substr(14))) << id;
}

TEST(Snowflake, IdsOfOneMinuteShareTheirFirstFourteenCharacters) {
  std::string first = makeSnowflake(at(1741943700));  // 09:15:00
  std::string last = makeSnowflake(at(1741943759));   // 09:15:59
  std::string next = makeSnowflake(at(1741943760));   // 09:16:00
  EXPECT_EQ(first.substr(0, 14), last.substr(0, 14));
  EXPECT_EQ(next.substr(0, 14), "20250314-0916:");
  // Only the random suffix can differ here; two six-character draws from 32 letters collide about
  // once in 32^6, roughly a billion.
  EXPECT_NE(first, last);
}

TEST(Snowflake, HoursRunFromZeroToTwentyThree) {
  EXPECT_EQ(makeSnowflake(at(0)).substr(0, 14), "19700101-0000:");
  // 23 * 3600 + 59 * 60 = 86340 seconds, which is 23:59, showing that hours use the 24-hour clock.
  EXPECT_EQ(makeSnowflake(at(23 * 3600 + 59 * 60)).substr(0, 14), "19700101-2359:");
}

TEST(Snowflake, NowHasTheSameShape) {
  std::string id = makeSnowflake();
  ASSERT_EQ(id.size(), 20u);
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[13], ':');
}

TEST(ReadableRandomString, DrawsEveryReadableCharacterAndNothingElse) {
  EXPECT_EQ(readableRandomString(0), "");
  std::string s = readableRandomString(10000);
  ASSERT_EQ(s.size(), 10000u);
  EXPECT_TRUE(allReadable(s));
  // With 10000 draws, a given letter is missing with probability (31/32)^10000, so every letter is
  // expected to appear.
  EXPECT_EQ(std::set<char>(s.begin(), s.end()).size(), static_cast<size_t>(readableLettersCount));
}

}  // namespace
}  // namespace murvel::store
