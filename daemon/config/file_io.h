// Small file helpers whose errors read "op path: reason".
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace murvel::config {

Error osError(std::string_view operation, std::string_view path, int err);

Result<std::string> readWholeFile(const std::string& path);

MaybeError writeWholeFile(int fd, std::string_view data, std::string_view path);


}  // namespace murvel::config
