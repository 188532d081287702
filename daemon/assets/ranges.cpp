/*
 * Parses a Range header's "bytes=" list against the content size. parseRange splits at commas,
 * skips empty elements, and gives each element to parseSpec, which clamps it to the content and
 * reports it malformed, outside the content, or inside it. A malformed element, more than
 * kMaxRanges elements, or a total longer than the content discards the whole header as kWhole;
 * elements outside the content matter only when none falls inside, giving kUnsatisfiable.
 */
#include "assets/ranges.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace murvel::assets {
namespace {

constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A non-empty run of decimal digits, saturating at the largest int64.
std::optional<int64_t> parseNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // The check rejects value*10+digit > kHuge before computing it, so "9223372036854775808" gives
    // kHuge instead of overflowing, and kHuge then stays put.
    value = value > (kHuge - digit) / 10 ? kHuge : value * 10 + digit;
  }
  return value;
}

enum class Spec { kMalformed, kOutside, kInside };

// One "first-last", "first-" or "-suffix" element.
Spec parseSpec(std::string_view text, int64_t size, ByteRange& range) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return Spec::kMalformed;
  const std::string_view first = trim(text.substr(0, dash));
  const std::string_view last = trim(text.substr(dash + 1));
  if (first.empty()) {
    const auto suffix = parseNumber(last);
    if (!suffix) return Spec::kMalformed;
    // A suffix longer than the content takes all of it: "-300" on 100 bytes gives start 0, length
    // 100, while "-0" gives length 0 and counts as outside.
    range.length = std::min(*suffix, size);
    range.start = size - range.length;
    return range.length > 0 ? Spec::kInside : Spec::kOutside;
  }
  const auto start = parseNumber(first);
  if (!start) return Spec::kMalformed;
  // An open end such as "90-" runs to the last byte once clamped below.
  int64_t end = kHuge;
  if (!last.empty()) {
    const auto parsed = parseNumber(last);
    // A reversed range like "9-0" is malformed, not outside.
    if (!parsed || *parsed < *start) return Spec::kMalformed;
    end = *parsed;
  }
  if (*start >= size) return Spec::kOutside;
  range.start = *start;
  // The end is clamped to the last byte: "95-200" on 100 bytes gives start 95, length 5. Since
  // start < size and end >= start, length is at least 1.
  range.length = std::min(end, size - 1) - *start + 1;
  return Spec::kInside;
}

}  // namespace

std::string ByteRange::contentRange(int64_t size) const {
  return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
}

RangeRequest parseRange(std::string_view header, int64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {};
  std::string_view rest = header.substr(kUnit.size());
  RangeRequest request;
  bool outside = false;
  size_t specs = 0;
  int64_t total = 0;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view text = trim(rest.substr(0, comma));
    if (!text.empty()) {
      // Counted before parsing, so a header with too many elements is dropped whatever they
      // contain.
      if (++specs > kMaxRanges) return {};
      ByteRange range;
      switch (parseSpec(text, size, range)) {
        case Spec::kMalformed: return {};
        case Spec::kOutside: outside = true; break;
        case Spec::kInside:
          // More bytes than the content means overlapping ranges: send the content once.
          if (range.length > size - total) return {};
          total += range.length;
          request.ranges.push_back(range);
          break;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Only out-of-range elements give kUnsatisfiable; no elements at all, as in "bytes=" or
  // "bytes=,", gives kWhole.
  if (request.ranges.empty()) return outside ? RangeRequest{RangeRequest::kUnsatisfiable, {}} : RangeRequest{};
  request.kind = RangeRequest::kRanges;
  return request;
}

}  // namespace murvel::assets
