// The text of a system error number as error messages here spell it: "no such file or directory".
#pragma once

#include <string>

namespace murvel::platform {

std::string errnoText(int err);

}  // namespace murvel::platform
