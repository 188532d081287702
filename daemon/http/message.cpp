/*
 * Backs the request and reply types with a case-insensitive compare, percent-decoding, and lookups
 * over the ordered header list and the raw query string. Header reads and Response::setHeader both
 * take the first entry whose name is equal regardless of case.
 */
#include "http/message.h"

#include <cctype>

namespace murvel::http {
namespace {

// -1 marks a non-hex character, so the caller keeps that escape as text.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty both when the header is absent and when its value is empty.
std::string findHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (equalsIgnoreCase(k, name)) return v;
  }
  return {};
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // "%4" at the end or "%zz" is copied unchanged, and '+' stays '+' rather than becoming a
    // space.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string Request::header(std::string_view name) const { return findHeader(headers, name); }

std::vector<std::string> Request::queryValues(std::string_view name) const {
  std::vector<std::string> values;
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // For "a=1&b&a=x%20y", name "a" gives {"1", "x y"}, and "b", having no '=', gives one empty
    // value.
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    size_t eq = pair.find('=');
    std::string key = percentDecode(pair.substr(0, eq));
    if (key != name) continue;
    values.push_back(eq == std::string_view::npos ? std::string{} : percentDecode(pair.substr(eq + 1)));
  }
  return values;
}

// A match keeps its first spelling; otherwise the header is appended at the end.
void Response::setHeader(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (equalsIgnoreCase(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::header(std::string_view name) const { return findHeader(headers, name); }

}  // namespace murvel::http
