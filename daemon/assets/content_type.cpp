/*
 * Maps a served file to a media type in two independent ways: a fixed extension table, searched
 * after lower-casing the name's tail from its last dot, and content sniffing of the first
 * kSniffLength bytes. Sniffing tries checks in a fixed order. First come HTML opening tags after
 * leading blanks, then an XML declaration, then the byte signatures in table order, then an MP4
 * "ftyp" box. Last comes a scan for binary control bytes that picks octet-stream or UTF-8 plain
 * text. All tables are constexpr arrays of string_views, so every returned view points to static
 * storage and stays valid for the program's life.
 */
#include "assets/content_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace murvel::assets {
namespace {

using namespace std::string_view_literals;

// The extension keeps its leading dot and is lower case, because typeByExtension compares it
// exactly against the lower-cased tail of the name.
struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// Searched linearly, so row order does not matter; a new row needs its dot, lower-case letters,
// and the array size raised to match.
constexpr std::array<ExtensionType, 22> kExtensionTypes{{
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
}};

// A byte pattern; where mask is given, only the bits set in it are compared.
struct Signature {
  // When mask is non-empty it must be at least as long as pattern, because matches indexes both by
  // the same position.
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
};

// Shared by three twelve-byte rows; where a mask byte is zero any data byte passes, so the pattern
// byte there must be zero too or the row never matches.
constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;

// Tried in table order and the first match wins; these run on the untrimmed data, so leading
// blanks that the HTML check skips will hide every signature.
constexpr std::array<Signature, 31> kSignatures{{
    {"%PDF-", {}, "application/pdf"},
    {"%!PS-Adobe-", {}, "application/postscript"},
    {"\xFE\xFF", {}, "text/plain; charset=utf-16be"},
    {"\xFF\xFE", {}, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", {}, "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {"BM", {}, "image/bmp"},
    {"GIF87a", {}, "image/gif"},
    {"GIF89a", {}, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A", {}, "image/png"},
    {"\xFF\xD8\xFF", {}, "image/jpeg"},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, kRiffMask, "audio/aiff"},
    {"ID3", {}, "audio/mpeg"},
    {"OggS\x00"sv, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, kRiffMask, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, kRiffMask, "audio/wave"},
    {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {"OTTO", {}, "font/otf"},
    {"ttcf", {}, "font/collection"},
    {"wOFF", {}, "font/woff"},
    {"wOF2", {}, "font/woff2"},
    {"\x1F\x8B\x08", {}, "application/x-gzip"},
    {"PK\x03\x04", {}, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
    {"\x00" "asm"sv, {}, "application/wasm"},
    {"\x1A\x45\xDF\xA3", {}, "video/webm"},
    {"fLaC", {}, "audio/flac"},
}};

// Tags that mark HTML when they open the content, matched without regard to case and
// followed by a blank or ">".
constexpr std::array<std::string_view, 17> kHTMLTags = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV", "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR",   "<P",   "<!--",
};

// The blanks skipped before the HTML and XML checks; vertical tab is not among them.
bool isWhitespace(char c) { return c == '\t' || c == '\n' || c == '\x0C' || c == '\r' || c == ' '; }

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out, so text holding
// terminal escape sequences still sniffs as plain text.
bool isBinary(unsigned char c) { return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F); }

// Data shorter than the pattern never matches; otherwise each data byte is ANDed with its mask
// byte (0xFF when there is no mask) and must then equal the pattern byte.
bool matches(std::string_view data, const Signature& sig) {
  if (data.size() < sig.pattern.size()) return false;
  for (size_t i = 0; i < sig.pattern.size(); ++i) {
    const unsigned char mask = sig.mask.empty() ? 0xFF : static_cast<unsigned char>(sig.mask[i]);
    if ((static_cast<unsigned char>(data[i]) & mask) != static_cast<unsigned char>(sig.pattern[i])) return false;
  }
  return true;
}

// Needs one byte past the tag, so "<html" at the very end of the sniffed bytes is not HTML; data
// is upper-cased byte by byte against the upper-case tag, and "<bx>" fails because "x" follows
// "<B".
bool opensWithTag(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(data[i])) != tag[i]) return false;
  }
  return data[tag.size()] == ' ' || data[tag.size()] == '>';
}

// An ISO media file whose "ftyp" box names an "mp4" brand.
bool isMP4(std::string_view data) {
  // Twelve bytes cover the box size, "ftyp" and the major brand.
  if (data.size() < 12) return false;
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
  const uint32_t boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  // The whole box must lie inside the sniffed bytes, so a box longer than kSniffLength never
  // matches; a size of 0 passes here but then checks no brand.
  if (data.size() < boxSize || boxSize % 4 != 0 || data.substr(4, 4) != "ftyp") return false;
  // For the test's 24-byte input the size is 0x18 = 24, so brands at offsets 8, 16 and 20 are
  // checked, and "mp42" at 8 already matches.
  for (size_t at = 8; at + 3 <= boxSize; at += 4) {
    if (at == 12) continue;  // the minor version
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string_view typeByExtension(std::string_view name) {
  // The tail includes the dot: "App.Min.JS" gives ".JS", then ".js"; a bare trailing dot gives
  // ".", which matches no row.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // Copied so it can be lower-cased; tolower takes the byte as unsigned char, since a negative
  // char value is undefined for it.
  std::string extension(name.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const ExtensionType& known : kExtensionTypes) {
    if (known.extension == extension) return known.type;
  }
  return {};
}

std::string_view sniffContentType(std::string_view data) {
  // substr clamps, so data shorter than 512 bytes, or empty, is taken whole; empty data falls
  // through every check to plain text.
  data = data.substr(0, kSniffLength);
  std::string_view text = data;
  while (!text.empty() && isWhitespace(text.front())) text.remove_prefix(1);
  for (std::string_view tag : kHTMLTags) {
    if (opensWithTag(text, tag)) return "text/html; charset=utf-8";
  }
  // Case-sensitive, with no byte required after the declaration, unlike the HTML tags.
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  for (const Signature& sig : kSignatures) {
    if (matches(data, sig)) return sig.type;
  }
  // Checked only after every signature has failed.
  if (isMP4(data)) return "video/mp4";
  // Reached only when nothing above matched, so a signature such as a UTF-16 byte order mark wins
  // even when zero bytes follow it.
  for (char c : data) {
    if (isBinary(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace murvel::assets
