// A message on its way to a session's recipients: encoded once, held in shared immutable parts,
// so every recipient's queue refers to the same bytes and nobody copies a large output.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murvel {

using Part = std::shared_ptr<const std::string>;

struct Outgoing;
using OutgoingPtr = std::shared_ptr<const Outgoing>;

// A message that a later one of the same stream may replace while both still wait for a slow
// recipient: `merge` gives the one message that says what both say.
struct Coalescing {
  std::string stream;  // messages merge only within one stream
  OutgoingPtr (*merge)(const Outgoing& earlier, const Outgoing& later) = nullptr;
  // Kind-specific payload the merge needs (for example an update's pieces).
  std::shared_ptr<const void> payload;
};

struct Outgoing {
  std::vector<Part> parts;  // joined, the message's text
  size_t size = 0;
  std::shared_ptr<const Coalescing> coalescing;  // null: never merged
  // The same message for a recipient that takes output as pieces only (a lean watcher): without
  // the members that repeat the whole output. Null: the message has one form for everybody.
  std::shared_ptr<const Outgoing> lean;

  static OutgoingPtr text(std::string text);
  static OutgoingPtr fromParts(std::vector<Part> parts, std::shared_ptr<const Coalescing> coalescing = nullptr);
  std::string joined() const;
};

inline Part makePart(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

}  // namespace murvel
