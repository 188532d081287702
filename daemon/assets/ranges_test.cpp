/*
 * Table test of parseRange: each row gives a header, a content size and the expected kind and
 * ranges, covering suffixes, clamping, whitespace and empty elements, out-of-range and saturated
 * numbers, malformed syntax, overlap and the range-count limit.
 */
#include "assets/ranges.h"

#include <gtest/gtest.h>

namespace murvel::assets {
namespace {

struct RangeCase {
  std::string header;
  int64_t size;
  RangeRequest::Kind kind;
  std::vector<ByteRange> ranges;
};

TEST(ParseRange, Cases) {
  using K = RangeRequest;
  std::string tooMany = "bytes=0-0";
  // 0-0 plus kMaxRanges more makes one past the limit; size 1000 keeps every range inside and the
  // total at 101 bytes, so only the count rejects it.
  for (size_t i = 1; i <= kMaxRanges; ++i) tooMany += "," + std::to_string(i) + "-" + std::to_string(i);
  for (const RangeCase& c : std::vector<RangeCase>{
           {"", 100, K::kWhole, {}},
           {"bytes=0-9", 100, K::kRanges, {{0, 10}}},
           {"bytes=90-", 100, K::kRanges, {{90, 10}}},
           {"bytes=-30", 100, K::kRanges, {{70, 30}}},
           {"bytes=-300", 100, K::kRanges, {{0, 100}}},
           {"bytes=95-200", 100, K::kRanges, {{95, 5}}},
           {"bytes= 0-0 ,\t10-19 ,", 100, K::kRanges, {{0, 1}, {10, 10}}},
           {"bytes=50-59,0-9", 100, K::kRanges, {{50, 10}, {0, 10}}},
           {"bytes=0-9,200-300", 100, K::kRanges, {{0, 10}}},
           {"bytes=100-", 100, K::kUnsatisfiable, {}},
           {"bytes=100-200,300-", 100, K::kUnsatisfiable, {}},
           {"bytes=-0", 100, K::kUnsatisfiable, {}},
           {"bytes=0-", 0, K::kUnsatisfiable, {}},
           {"bytes=-5", 0, K::kUnsatisfiable, {}},
           {"bytes=9223372036854775808-", 100, K::kUnsatisfiable, {}},
           {"bytes=0-9223372036854775808", 100, K::kRanges, {{0, 100}}},
           {"bytes=-99999999999999999999999", 100, K::kRanges, {{0, 100}}},
           {"bytes=9-0", 100, K::kWhole, {}},
           {"bytes=0-9,9-0", 100, K::kWhole, {}},
           {"bytes=a-b", 100, K::kWhole, {}},
           {"bytes=+1-2", 100, K::kWhole, {}},
           {"bytes=--1", 100, K::kWhole, {}},
           {"bytes=5", 100, K::kWhole, {}},
           {"bytes=", 100, K::kWhole, {}},
           {"bytes=,", 100, K::kWhole, {}},
           {"Bytes=0-1", 100, K::kWhole, {}},
           {"lines=0-1", 100, K::kWhole, {}},
           {"bytes=0-,0-", 100, K::kWhole, {}},
           {"bytes=0-59,40-99", 100, K::kWhole, {}},
           {tooMany, 1000, K::kWhole, {}},
       }) {
    const RangeRequest got = parseRange(c.header, c.size);
    // Printing only the first 40 characters keeps the long generated header out of failure output.
    EXPECT_EQ(got.kind, c.kind) << c.header.substr(0, 40);
    EXPECT_EQ(got.ranges, c.ranges) << c.header.substr(0, 40);
  }
}

TEST(ParseRange, AllowsUpToTheLimit) {
  std::string header = "bytes=0-0";
  // Exactly kMaxRanges single-byte ranges, all of which must be kept.
  for (size_t i = 1; i < kMaxRanges; ++i) header += "," + std::to_string(i) + "-" + std::to_string(i);
  EXPECT_EQ(parseRange(header, 1000).ranges.size(), kMaxRanges);
}

TEST(ByteRange, ContentRangeNamesFirstAndLastByte) {
  // Length 100 from byte 100 ends at byte 199, inclusive.
  EXPECT_EQ((ByteRange{100, 100}.contentRange(186497)), "bytes 100-199/186497");
}

}  // namespace
}  // namespace murvel::assets
