// Reading the session messages a watcher collected.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "e2e/http_client.h"

namespace murvel::e2e {

// The messages about one execution, in the order received.
inline std::vector<nlohmann::json> messagesFor(const Watcher& watcher, const std::string& execID) {
  std::vector<nlohmann::json> out;
  for (const auto& m : watcher.messages()) {
    if (m.is_object() && m.value("execID", "") == execID) out.push_back(m);
  }
  return out;
}

inline std::vector<std::string> typesOf(const std::vector<nlohmann::json>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.value("type", ""));
  return out;
}

// A version-4 UUID in 36 lower-case characters.
inline bool isUUID(const std::string& text) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, uuid);
}

}  // namespace murvel::e2e
