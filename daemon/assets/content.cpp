/*
 * Builds a full HTTP response for a file, with the whole body held in memory. `serveContent` sets
 * Last-Modified, then returns early with 304 or 412 from the preconditions. Next it finds a
 * content type, which may read the first bytes and rewind. It parses the honoured Range against
 * the size and answers 416 when no range overlaps. Otherwise `rangedReply` reads the content
 * through `appendSection`, which seeks to each range and uses `readFull` because a single `Read`
 * may return fewer bytes than asked.
 */
#include "assets/content.h"

#include <fmt/format.h>

#include <random>

#include "assets/conditions.h"
#include "assets/content_type.h"
#include "assets/http_date.h"
#include "assets/ranges.h"
#include "core/log.h"

namespace murvel::assets {
namespace {

// Reads until buffer is full or the content ends.
ReadResult readFull(File& file, std::span<char> buffer) {
  ReadResult total;
  while (total.n < buffer.size()) {
    ReadResult part = file.Read(buffer.subspan(total.n));
    total.n += part.n;
    if (part.error) {
      // The bytes read before the error stay counted in `n`.
      total.error = std::move(part.error);
      break;
    }
    if (part.eof) {
      total.eof = true;
      break;
    }
  }
  return total;
}

MaybeError appendSection(File& file, const ByteRange& range, std::string& out) {
  if (auto seek = file.Seek(range.start, kSeekStart); !seek) return seek.error();
  const size_t offset = out.size();
  // The space is reserved before reading. On a failed or short read the caller discards the body,
  // so the padding is never sent.
  out.resize(offset + static_cast<size_t>(range.length));
  const ReadResult read = readFull(file, std::span<char>(out).subspan(offset));
  if (read.error) return read.error;
  // This happens when the file holds fewer bytes than the range that was computed from its stat
  // size.
  if (read.n < static_cast<size_t>(range.length)) return Error("unexpected EOF");
  return std::nullopt;
}

// From the name's extension, or else from the first bytes, after which the file is rewound.
Result<std::string> contentTypeOf(File& file) {
  const std::string_view byName = typeByExtension(file.Stat().name);
  if (!byName.empty()) return std::string(byName);
  std::string head(kSniffLength, '\0');
  const ReadResult read = readFull(file, head);
  if (read.error) return *read.error;
  // Files shorter than `kSniffLength` are sniffed on the bytes they have.
  head.resize(read.n);
  if (!file.Seek(0, kSeekStart)) return Error("seeker can't seek");
  return std::string(sniffContentType(head));
}

std::string newBoundary() {
  std::random_device source;
  std::string boundary;
  // Fifteen groups of four hex digits give a 60-character boundary.
  for (int i = 0; i < 15; ++i) boundary += fmt::format("{:04x}", source() & 0xFFFF);
  return boundary;
}

Result<std::string> multipartBody(File& file, const RangeRequest& request, int64_t size, std::string_view type,
                                  std::string_view boundary) {
  std::string body;
  for (const ByteRange& range : request.ranges) {
    // CRLF separates each part from the one before it. With two ranges, the body is the first
    // part, CRLF, the second part, and then the closing `--boundary--` line.
    if (!body.empty()) body += "\r\n";
    body += fmt::format("--{}\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n", boundary,
                        range.contentRange(size), type);
    if (auto err = appendSection(file, range, body)) return *err;
  }
  body += fmt::format("\r\n--{}--\r\n", boundary);
  return body;
}

http::Response readFailure(const File& file, const Error& error) {
  log::printf("serving {}: {}", file.Stat().name, error.text());
  return plainError(500, "500 Internal Server Error");
}

// The 200 or 206 reply with the content or its ranges.
http::Response rangedReply(File& file, const RangeRequest& ranges, std::string type, http::Response res) {
  const int64_t size = file.Stat().size();
  // Two or more ranges give a multipart 206 reply. One range gives a plain 206 with Content-Range.
  // When the kind is not `kRanges`, the reply is 200 with the whole file read as the range
  // starting at 0 of length `size`.
  if (ranges.kind == RangeRequest::kRanges && ranges.ranges.size() > 1) {
    const std::string boundary = newBoundary();
    auto body = multipartBody(file, ranges, size, type, boundary);
    if (!body) return readFailure(file, body.error());
    res.body = std::move(*body);
    type = "multipart/byteranges; boundary=" + boundary;
    res.status = 206;
  } else {
    const bool single = ranges.kind == RangeRequest::kRanges;
    const ByteRange range = single ? ranges.ranges.front() : ByteRange{0, size};
    if (auto err = appendSection(file, range, res.body)) return readFailure(file, *err);
    if (single) res.setHeader("Content-Range", range.contentRange(size));
    res.status = single ? 206 : 200;
  }
  res.setHeader("Accept-Ranges", "bytes");
  res.setHeader("Content-Type", std::move(type));
  // The length is taken from the body as built, so it covers multipart headers and delimiters.
  res.setHeader("Content-Length", std::to_string(res.body.size()));
  return res;
}

}  // namespace

http::Response plainError(int status, std::string_view text) {
  http::Response res;
  res.status = status;
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.body = std::string(text);
  return res;
}

http::Response serveContent(const http::Request& request, File& file) {
  const FileInfo& info = file.Stat();
  http::Response res;
  if (info.modTime != Time{}) res.setHeader("Last-Modified", formatHTTPDate(info.modTime));
  switch (checkPreconditions(request, info.modTime)) {
    // The 304 and 412 replies carry no body, only Last-Modified if it was set above.
    case Precondition::kNotModified: res.status = 304; return res;
    case Precondition::kFailed: res.status = 412; return res;
    case Precondition::kProceed: break;
  }
  auto type = contentTypeOf(file);
  if (!type) return readFailure(file, type.error());
  const RangeRequest ranges = parseRange(rangeToHonour(request, info.modTime), info.size());
  if (ranges.kind == RangeRequest::kUnsatisfiable) {
    http::Response refusal = plainError(416, "invalid range: failed to overlap");
    refusal.setHeader("Content-Range", fmt::format("bytes */{}", info.size()));
    return refusal;
  }
  return rangedReply(file, ranges, std::move(*type), std::move(res));
}

}  // namespace murvel::assets
