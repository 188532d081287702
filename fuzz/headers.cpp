// Range and conditional request headers: every accepted range lies within the content, and no
// header text makes the checks fail.
#include <cstdint>
#include <string>

#include "assets/conditions.h"
#include "assets/http_date.h"
#include "assets/ranges.h"
#include "check.h"

namespace assets = murvel::assets;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First two bytes: the content's size and the file's time, both small enough to hit.
  const int64_t contentSize = data[0] * 37;
  const assets::Time modTime{std::chrono::seconds(int64_t{data[1]} * 86400 * 365)};
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);

  const std::string_view range = nextPiece(rest, '\n');
  const auto parsed = assets::parseRange(range, contentSize);
  if (parsed.kind == assets::RangeRequest::kRanges) {
    FUZZ_CHECK(!parsed.ranges.empty() && parsed.ranges.size() <= assets::kMaxRanges);
    int64_t total = 0;
    for (const auto& r : parsed.ranges) {
      FUZZ_CHECK(r.start >= 0 && r.length > 0 && r.start + r.length <= contentSize);
      total += r.length;
    }
    FUZZ_CHECK(total <= contentSize);
  }
  FUZZ_CHECK(parsed.kind == assets::RangeRequest::kRanges || parsed.ranges.empty());

  murvel::http::Request request;
  request.method = data[0] & 1 ? "GET" : "HEAD";
  for (const char* name : {"If-Match", "If-Unmodified-Since", "If-None-Match", "If-Modified-Since", "If-Range"}) {
    const std::string_view value = nextPiece(rest, '\n');
    if (!value.empty()) request.headers.emplace_back(name, std::string(value));
  }
  request.headers.emplace_back("Range", std::string(range));
  assets::checkPreconditions(request, modTime);
  assets::notModifiedSince(request, modTime);
  const std::string honoured = assets::rangeToHonour(request, modTime);
  FUZZ_CHECK(honoured.empty() || honoured == range);
  const auto seconds = assets::parseHTTPDate(request.header("If-Modified-Since"));
  // Time counts nanoseconds in 64 bits: about 292 years either side of 1970.
  if (seconds && *seconds > -9'000'000'000 && *seconds < 9'000'000'000) {
    // A date that parses formats back to one that parses to the same second.
    const assets::Time t{std::chrono::seconds(*seconds)};
    FUZZ_CHECK(assets::parseHTTPDate(assets::formatHTTPDate(t)) == seconds);
  }
  return 0;
}
