// The cloud service's URLs, built from the configured `murvelHost`: a host name or address,
// optionally with a port, and nothing else, so that no configured text can change the scheme,
// the path or the request line.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace murvel::cloud {

// "https://" + host + "/api" + path
Result<std::string> endpoint(std::string_view murvelHost, std::string_view path);
// "https://" + host + path
Result<std::string> webpage(std::string_view murvelHost, std::string_view path);
// "wss://" + host + "/api" + path
Result<std::string> wsEndpoint(std::string_view murvelHost, std::string_view path);

}  // namespace murvel::cloud
