/*
 * Takes the standard library's message for the number and lower-cases only its first character; an
 * empty message stays empty.
 */
#include "platform/errno_text.h"

#include <cctype>
#include <system_error>

namespace murvel::platform {

std::string errnoText(int err) {
  std::string text = std::generic_category().message(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace murvel::platform
