// ~/.murvel/config.toml: creating it on first use and reading its values.
#pragma once

#include <toml++/toml.h>

#include <string>
#include <vector>

#include "config/system_path.h"
#include "core/error.h"

namespace murvel::config {

// Makes sure `dir` exists as a directory, creating one level with mode 0755 when nothing is there.
MaybeError ensureDir(const std::string& dir);

// Creates the file with the first-use text (and the login shell's path additions, found through
// `run`) when nothing is there; an existing file is left alone.
MaybeError ensureConfigFile(const std::string& file,
                            const ProgramRunner& run = platform::runCaptured);

// Appends the first-use text: an [environment] table whose PATH lists `entries`.
void writeConfigTOML(std::string& out, const std::vector<std::string>& entries);

// An array becomes its texts (other elements empty texts); anything else an empty list.
std::vector<std::string> coerceStringSlice(const toml::node* value);

// The file parsed as TOML; the error says what is wrong and where.
Result<toml::table> parseConfigFile(const std::string& file);
// The same for text already read; `source` names it in the error.
Result<toml::table> parseConfigText(std::string_view text, const std::string& source);

class Configuration;
// Takes the values of a parsed config.toml into `config`; `file` names it in the log.
void applyConfig(Configuration& config, const toml::table& document, const std::string& file);

}  // namespace murvel::config
