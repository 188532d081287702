#include "core/json.h"

#include <fmt/format.h>

namespace murvel::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that can be copied as they are: printable ASCII other than '"', '\\', '<', '>', '&'.
constexpr bool plainByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Filled at compile time from plainByte, so the escape loop tests each byte with a single table
// lookup.
struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int i = 0; i < 256; ++i) plain[i] = plainByte(static_cast<unsigned char>(i));
  }
};
constexpr PlainTable kPlain;

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes of well-formed UTF-8: C2–DF start two bytes (C0 and C1 could only encode overlong
  // forms), E0–EF three, F0–F4 four. Continuation bytes, C0, C1 and F5–FF return 0.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // E0 needs a second byte of at least A0 to exclude overlong forms, and ED at most 9F to
    // exclude surrogate halves; E0 80 AF fails here.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    // F0 likewise needs at least 90, and F4 at most 8F so nothing exceeds U+10FFFF; F4 90 80 80
    // fails.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The last byte of the sequence is s[i + need], so that index must lie below s.size(). For "ok"
  // E2 82, i is 2, need is 2 and the size is 4, so the sequence is rejected as cut off.
  if (i + need >= s.size()) return 0;
  unsigned char second = byte(i + 1);
  if (second < lo || second > hi) return 0;
  // Only the second byte has the narrowed range; later bytes may be any continuation byte.
  for (size_t k = 2; k <= need; ++k) {
    unsigned char b = byte(i + k);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return need + 1;
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  // Room for the text and two quotes; escapes can still grow the string beyond this.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  appendEscaped(out, s);
  out += '"';
}

void appendEscaped(std::string& out, std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    size_t start = i;
    while (i < n && kPlain.plain[static_cast<unsigned char>(s[i])]) ++i;
    out.append(s.data() + start, i - start);
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t len = utf8SequenceLength(s, i);
      if (len == 0) {
        // U+FFFD in UTF-8 replaces one bad byte, and only that byte is consumed, so the next byte
        // is judged on its own. FF C3 A9 gives U+FFFD followed by the intact two-byte character.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++i;
  }
}

std::string quote(std::string_view s) {
  std::string out;
  appendString(out, s);
  return out;
}

void Writer::beforeValue() {
  // A value right after a key follows its ':' and takes no comma. The flag is cleared so the next
  // key does get one.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // Inside a container, the first value only marks the container non-empty, and every later one is
  // preceded by a comma. At top level nothing is written.
  if (!hasMembers_.empty()) {
    if (hasMembers_.back()) out_ += ',';
    hasMembers_.back() = true;
  }
}

Writer& Writer::beginObject() {
  beforeValue();
  out_ += '{';
  hasMembers_.push_back(false);
  return *this;
}

// A closing bracket is not a value, so no comma; a container opened by a begin call must be open.
Writer& Writer::endObject() {
  out_ += '}';
  hasMembers_.pop_back();
  return *this;
}

Writer& Writer::beginArray() {
  beforeValue();
  out_ += '[';
  hasMembers_.push_back(false);
  return *this;
}

Writer& Writer::endArray() {
  out_ += ']';
  hasMembers_.pop_back();
  return *this;
}

// A key counts as a value for comma placement, so the second key gets its comma here and its value
// gets none: {"b":"text","a":2.
Writer& Writer::key(std::string_view name) {
  beforeValue();
  appendString(out_, name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

Writer& Writer::string(std::string_view value) {
  beforeValue();
  appendString(out_, value);
  return *this;
}

Writer& Writer::number(std::int64_t value) {
  beforeValue();
  fmt::format_to(std::back_inserter(out_), "{}", value);
  return *this;
}

Writer& Writer::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

// Copied as given; only the comma placement applies.
Writer& Writer::raw(std::string_view json) {
  beforeValue();
  out_ += json;
  return *this;
}

Writer& Writer::strings(const std::vector<std::string>& values) {
  beginArray();
  for (const auto& v : values) string(v);
  return endArray();
}

// std::map iterates in ascending key order, which gives the ordering the header promises.
Writer& Writer::stringMap(const std::map<std::string, std::string>& values) {
  beginObject();
  for (const auto& [k, v] : values) key(k).string(v);
  return endObject();
}

namespace {

// Request bodies are command lines and ids: nothing real nests deeper than this.
constexpr int kMaxDepth = 64;

// Whether brackets outside strings nest deeper than kMaxDepth; checked before parsing, so a
// hostile body costs one pass and no memory.
bool nestsTooDeep(std::string_view text) {
  // Only brackets outside strings are counted. Inside a string, a backslash makes the next byte
  // inert, so an escaped quote does not end it, and brackets there are ignored; ["["] reaches
  // depth 1.
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Stops as soon as an opening bracket reaches level 65.
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<nlohmann::json> parseObject(std::string_view body) {
  if (nestsTooDeep(body)) return Error(fmt::format("JSON nested deeper than {} levels", kMaxDepth));
  // With exceptions turned off, a syntax error yields a discarded value instead of throwing;
  // invalid UTF-8 inside a string also ends up here.
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    // An empty body gets its own message; every other parse failure reads "invalid JSON".
    return Error(body.empty() ? "unexpected end of JSON input" : "invalid JSON");
  }
  if (!parsed.is_object()) return Error(fmt::format("expected a JSON object, got {}", parsed.type_name()));
  return parsed;
}

Result<std::map<std::string, std::string>> parseStringObject(std::string_view body) {
  auto object = parseObject(body);
  if (!object) return object.error();
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : object->items()) {
    // The first member that is not a string fails the whole body, naming the member and its actual
    // type.
    if (!v.is_string()) return Error(fmt::format("member \"{}\" is {}, not a string", k, v.type_name()));
    out[k] = v.get<std::string>();
  }
  return out;
}

MaybeError readString(const nlohmann::json& object, const char* name, std::string& out) {
  auto it = object.find(name);
  // Missing and null both leave out untouched and count as success.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return Error(fmt::format("member \"{}\" is {}, not a string", name, it->type_name()));
  out = it->get<std::string>();
  return std::nullopt;
}

MaybeError readStringMap(const nlohmann::json& object, const char* name,
                         std::map<std::string, std::string>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) return Error(fmt::format("member \"{}\" is {}, not an object", name, it->type_name()));
  // Entries are merged into out, overwriting equal keys. On a wrong-typed entry, the ones copied
  // before it stay in out.
  for (const auto& [k, v] : it->items()) {
    if (!v.is_string()) return Error(fmt::format("member \"{}.{}\" is {}, not a string", name, k, v.type_name()));
    out[k] = v.get<std::string>();
  }
  return std::nullopt;
}

MaybeError readStringList(const nlohmann::json& object, const char* name,
                          std::vector<std::string>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) return Error(fmt::format("member \"{}\" is {}, not an array", name, it->type_name()));
  // Appends to out rather than replacing it. A non-string element stops the copy, with earlier
  // elements already appended.
  for (const auto& v : *it) {
    if (!v.is_string()) return Error(fmt::format("member \"{}\" holds {}, not only strings", name, v.type_name()));
    out.push_back(v.get<std::string>());
  }
  return std::nullopt;
}

}  // namespace murvel::json
