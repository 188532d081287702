/*
 * Evaluates conditional request headers against a file's modification time, where `Time{}` means
 * unknown. `checkPreconditions` reads If-Match, then reads If-Unmodified-Since only when If-Match
 * is absent, then If-None-Match, and falls back to `notModifiedSince`. An entity-tag list is
 * reduced to whether it contains "*". `rangeToHonour` drops the Range header when If-Range does
 * not name exactly this modification time.
 */
#include "assets/conditions.h"

#include <string_view>

#include "assets/http_date.h"

namespace murvel::assets {
namespace {

bool isGetOrHead(const http::Request& request) { return request.method == "GET" || request.method == "HEAD"; }

bool known(Time modTime) { return modTime != Time{}; }

// Whether a comma-separated entity-tag list holds "*".
bool listsAnyTag(std::string_view list) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == "*") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool modifiedAfter(const std::string& header, Time modTime) {
  const auto since = parseHTTPDate(header);
  // An unparseable date returns false, so the condition is ignored rather than failed.
  return since && unixSeconds(modTime) > *since;
}

}  // namespace

bool notModifiedSince(const http::Request& request, Time modTime) {
  const std::string since = request.header("If-Modified-Since");
  if (!isGetOrHead(request) || since.empty() || !known(modTime)) return false;
  const auto time = parseHTTPDate(since);
  // Equal seconds count as not modified, so a client sending back the Last-Modified value gets
  // true.
  return time && unixSeconds(modTime) <= *time;
}

Precondition checkPreconditions(const http::Request& request, Time modTime) {
  const std::string ifMatch = request.header("If-Match");
  if (!ifMatch.empty()) {
    // No entity tags exist here, so any If-Match list without "*" fails.
    if (!listsAnyTag(ifMatch)) return Precondition::kFailed;
  } else if (known(modTime) && modifiedAfter(request.header("If-Unmodified-Since"), modTime)) {
    return Precondition::kFailed;
  }
  const std::string ifNoneMatch = request.header("If-None-Match");
  if (!ifNoneMatch.empty()) {
    // A list without "*" always matches, so the request proceeds and If-Modified-Since is never
    // consulted.
    if (!listsAnyTag(ifNoneMatch)) return Precondition::kProceed;
    return isGetOrHead(request) ? Precondition::kNotModified : Precondition::kFailed;
  }
  return notModifiedSince(request, modTime) ? Precondition::kNotModified : Precondition::kProceed;
}

std::string rangeToHonour(const http::Request& request, Time modTime) {
  if (!isGetOrHead(request)) return {};
  std::string range = request.header("Range");
  const std::string ifRange = request.header("If-Range");
  if (range.empty() || ifRange.empty()) return range;
  // An entity tag never matches here; a date must be the exact modification time.
  const auto date = parseHTTPDate(ifRange);
  // An If-Range holding an entity tag does not parse as a date and lands here, so the whole
  // content is sent.
  if (!known(modTime) || !date || *date != unixSeconds(modTime)) return {};
  return range;
}

}  // namespace murvel::assets
