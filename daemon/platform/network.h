// The machine's network interface addresses.
#pragma once

#include <string>

#include "core/error.h"

namespace murvel::platform {

// The first IPv4 address of an interface that is not loopback, in the order the system lists
// them; empty when there is none.
Result<std::string> firstExternalIPv4();

}  // namespace murvel::platform
