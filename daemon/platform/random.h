// Random values from the system's cryptographic source.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace murvel::platform {

MaybeError fillRandom(void* buffer, std::size_t size);

// A version-4 UUID in 36 lower-case characters.
Result<std::string> newUUID();

}  // namespace murvel::platform
