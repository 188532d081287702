// JSON as the daemon writes it: members in the order written (records in field order; maps
// are written by the caller in ascending name order), bytes that are not valid UTF-8 as
// U+FFFD, and "<", ">", "&" as \u003c, \u003e, \u0026.
// Reading goes through nlohmann::json with helpers that name the wrong shape.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace murvel::json {

// Appends s as a quoted, escaped JSON string.
void appendString(std::string& out, std::string_view s);
// Appends the escaped content of s without the quotes.
void appendEscaped(std::string& out, std::string_view s);
std::string quote(std::string_view s);

// Streaming writer; commas are placed automatically.
class Writer {
 public:
  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& string(std::string_view value);
  Writer& number(std::int64_t value);
  Writer& boolean(bool value);
  Writer& null();
  // Already-encoded JSON text, written as one value.
  Writer& raw(std::string_view json);

  Writer& member(std::string_view name, std::string_view v) { return key(name).string(v); }
  Writer& member(std::string_view name, const char* v) { return key(name).string(v); }
  Writer& member(std::string_view name, bool v) { return key(name).boolean(v); }
  Writer& member(std::string_view name, std::int64_t v) { return key(name).number(v); }
  Writer& member(std::string_view name, int v) { return key(name).number(v); }
  Writer& member(std::string_view name, unsigned v) { return key(name).number(v); }

  // A list of texts; an absent list is written as null by the caller.
  Writer& strings(const std::vector<std::string>& values);
  // A map of texts in ascending name order.
  Writer& stringMap(const std::map<std::string, std::string>& values);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  void reserve(size_t n) { out_.reserve(n); }

 private:
  void beforeValue();
  std::string out_;
  std::vector<bool> hasMembers_;
  bool afterKey_ = false;
};

// Parses a body that must be one JSON object.
Result<nlohmann::json> parseObject(std::string_view body);

// Parses a body that must be an object whose members are all texts.
Result<std::map<std::string, std::string>> parseStringObject(std::string_view body);

// Member readers for decoding records: a missing member (or null) leaves the default,
// a member of the wrong type is an error naming it.
MaybeError readString(const nlohmann::json& object, const char* name, std::string& out);
MaybeError readStringMap(const nlohmann::json& object, const char* name,
                         std::map<std::string, std::string>& out);
MaybeError readStringList(const nlohmann::json& object, const char* name,
                          std::vector<std::string>& out);

}  // namespace murvel::json
