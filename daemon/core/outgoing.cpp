/*
 * Builds messages from shared text parts and sums the part sizes once, so queues can count bytes
 * without walking the parts.
 */
#include "core/outgoing.h"

namespace murvel {

OutgoingPtr Outgoing::text(std::string text) { return fromParts({makePart(std::move(text))}); }

OutgoingPtr Outgoing::fromParts(std::vector<Part> parts, std::shared_ptr<const Coalescing> coalescing) {
  auto message = std::make_shared<Outgoing>();
  for (const auto& part : parts) message->size += part->size();
  message->parts = std::move(parts);
  message->coalescing = std::move(coalescing);
  return message;
}

std::string Outgoing::joined() const {
  std::string text;
  // `size` already holds the total length of the parts, so one reserve covers the whole join.
  text.reserve(size);
  for (const auto& part : parts) text += *part;
  return text;
}

}  // namespace murvel
