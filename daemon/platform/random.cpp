/*
 * Fills buffers from the kernel's getrandom source, looping until every byte is written, and
 * shapes sixteen such bytes into a dashed lower-case hex UUID.
 */
#include "platform/random.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <fmt/format.h>

namespace murvel::platform {

MaybeError fillRandom(void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(fmt::format("getrandom: {}", strerror(errno)));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

Result<std::string> newUUID() {
  unsigned char b[16];
  if (auto err = fillRandom(b, sizeof b)) return *err;
  // These set the version nibble to 4 and the top two variant bits to 10, which is what makes the
  // value a version-4 UUID.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 32 hex digits plus 4
    // dashes.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0xF];
  }
  return out;
}

}  // namespace murvel::platform
