// Byte ranges of a Range header, checked against the length of the content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murvel::assets {

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;

  // "bytes 100-199/186497"
  std::string contentRange(int64_t size) const;
  bool operator==(const ByteRange&) const = default;
};

// Past this many ranges the header is ignored: each range may restart decompression.
inline constexpr size_t kMaxRanges = 100;

struct RangeRequest {
  enum Kind { kWhole, kUnsatisfiable, kRanges };
  Kind kind = kWhole;
  std::vector<ByteRange> ranges;  // in the order asked, for kRanges
};

// kWhole for no header, a malformed one (reversed range, bad number, unknown unit), more than
// kMaxRanges ranges, or ranges that add up to more than the content; kUnsatisfiable when no
// range overlaps the content. Numbers too large for 64 bits count as larger than the content.
RangeRequest parseRange(std::string_view header, int64_t size);

}  // namespace murvel::assets
