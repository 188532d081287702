/*
 * Looks up an environment entry of the metadata by name, returning an empty text or list when the
 * name is missing or its entry holds the other kind.
 */
#include "session/model.h"

namespace murvel::session {

std::string TerminalMetadata::envStr(const std::string& name) const {
  auto it = env.find(name);
  if (it == env.end()) return {};
  const auto* text = std::get_if<std::string>(&it->second);
  return text ? *text : std::string{};
}

std::vector<std::string> TerminalMetadata::envList(const std::string& name) const {
  auto it = env.find(name);
  if (it == env.end()) return {};
  const auto* list = std::get_if<std::vector<std::string>>(&it->second);
  return list ? *list : std::vector<std::string>{};
}

}  // namespace murvel::session
