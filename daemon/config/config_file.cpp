/*
 * Creates and reads the daemon's TOML config. On first use, ensureDir makes the directory and
 * ensureConfigFile writes an [environment] table whose PATH lists the login shell's additions,
 * escaped by appendTOMLString. Later, readConfigFile parses the file through parseConfigFile and
 * parseConfigText and hands the table to applyConfig, which sets murvelHost, scrollbackLimit,
 * LANG, PATH and other environment texts. A file that cannot be read or parsed is logged and
 * leaves the configuration untouched.
 */
#include "config/config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/configuration.h"
#include "config/file_io.h"
#include "core/log.h"

namespace murvel::config {
namespace {

// A TOML basic string; imported entries may hold quotes, backslashes or control characters.
void appendTOMLString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Quote and backslash get a backslash before them, so an entry cannot end the string early.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{:04X}", byte);
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

MaybeError ensureDir(const std::string& dir) {
  // After a successful mkdir the loop stats again, so success always comes from the directory
  // check.
  for (;;) {
    struct stat status {};
    if (::stat(dir.c_str(), &status) == 0) {
      if (S_ISDIR(status.st_mode)) return std::nullopt;
      return Error("file (not a directory) already exists");
    }
    // Only a missing path leads to mkdir; any other stat failure, such as a path under a regular
    // file, is reported.
    if (errno != ENOENT) return prependError(osError("stat", dir, errno), "unable to stat dir");
    // Private: the history and the log in it hold every command line typed.
    if (::mkdir(dir.c_str(), 0700) != 0) {
      return prependError(osError("mkdir", dir, errno), "unable to create dir");
    }
    log::printf("created directory at {}", dir);
  }
}

MaybeError ensureConfigFile(const std::string& file, const ProgramRunner& run) {
  struct stat status {};
  // Anything but a missing file counts as done, including a failed stat such as a path under a
  // regular file, and nothing is written.
  if (::stat(file.c_str(), &status) == 0 || errno != ENOENT) return std::nullopt;
  log::printf("creating new config because {} does not exist", file);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return prependError(osError("open", file, errno), "unable to create config file");
  std::string text;
  writeConfigTOML(text, importBashPath(run));
  MaybeError err = writeWholeFile(fd, text, file);
  // A close failure is reported only when the write succeeded, so the first error wins.
  if (::close(fd) != 0 && !err) err = osError("close", file, errno);
  if (err) return prependError(*err, "unable to write new config");
  return std::nullopt;
}

void writeConfigTOML(std::string& out, const std::vector<std::string>& entries) {
  out += "# murvel config\n[environment]\nPATH = [\n";
  for (const auto& entry : entries) {
    out += "  ";
    appendTOMLString(out, entry);
    out += ", # automatically imported from bash config\n";
  }
  out += "]\n";
}

std::vector<std::string> coerceStringSlice(const toml::node* value) {
  std::vector<std::string> texts;
  const toml::array* array = value ? value->as_array() : nullptr;
  if (!array) return texts;
  texts.reserve(array->size());
  for (const toml::node& element : *array) {
    const auto* text = element.as_string();
    // Non-text elements become empty texts so positions still match the array.
    texts.push_back(text ? text->get() : std::string());
  }
  return texts;
}

Result<toml::table> parseConfigFile(const std::string& file) {
  auto text = readWholeFile(file);
  if (!text) return text.error();
  return parseConfigText(*text, file);
}

Result<toml::table> parseConfigText(std::string_view text, const std::string& source) {
  // The library reports syntax errors only by throwing.
  try {
    return toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    return Error(fmt::format("{} (line {}, column {})", e.description(), e.source().begin.line,
                             e.source().begin.column));
  }
}

void Configuration::readConfigFile(const std::string& file) {
  auto document = parseConfigFile(file);
  if (!document) {
    log::printf("unable to load config at {}: {}\n", file, document.error().text());
    log::line("proceeding with default config");
    return;
  }
  applyConfig(*this, *document, file);
}

void applyConfig(Configuration& config, const toml::table& document, const std::string& file) {
  if (const auto* host = document.get_as<std::string>("murvelHost")) config.murvelHost = host->get();
  if (const toml::node* limit = document.get("scrollbackLimit")) {
    const auto* bytes = limit->as_integer();
    if (bytes && bytes->get() >= kMinScrollback) {
      config.scrollbackLimit = static_cast<size_t>(bytes->get());
    } else {
      log::printf("ignoring scrollbackLimit in {}: not a number of bytes of at least {}", file, kMinScrollback);
    }
  }
  const toml::node* environment = document.get("environment");
  const toml::table* table = environment ? environment->as_table() : nullptr;
  if (environment && !table) log::printf("ignoring environment in {}: not a table", file);
  const auto* lang = table ? table->get_as<std::string>("LANG") : nullptr;
  // LANG is set for every parsed file; it falls back to kDefaultLang when missing, not a text, or
  // when there is no environment table.
  config.env["LANG"] = lang ? lang->get() : std::string(kDefaultLang);
  if (!table) return;
  for (const auto& [key, value] : *table) {
    if (key == "PATH") {
      // PATH goes to config.path, not env; any value other than an array gives an empty path.
      config.path = coerceStringSlice(&value);
    } else if (const auto* text = value.as_string()) {
      config.env[std::string(key.str())] = text->get();
    } else {
      log::printf("ignoring environment entry {} in {}: not a text", key.str(), file);
    }
  }
}

}  // namespace murvel::config
