// The environment of a new terminal: each value a text, or for "PATH" a list of directories.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace murvel::config {

using EnvValue = std::variant<std::string, std::vector<std::string>>;
using Environment = std::map<std::string, EnvValue>;

}  // namespace murvel::config
