// The config file parser and the reading of its values: any text either fails with a message
// or gives a configuration, never a crash.
#include <cstdint>
#include <string>

#include "check.h"
#include "config/config_file.h"
#include "config/configuration.h"
#include "core/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  murvel::log::setSink([](std::string_view) {});
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = murvel::config::parseConfigText(text, "config.toml");
  if (!document) {
    FUZZ_CHECK(!document.error().text().empty());
    return 0;
  }
  murvel::config::Configuration config;
  murvel::config::applyConfig(config, *document, "config.toml");
  FUZZ_CHECK(config.scrollbackLimit >= static_cast<size_t>(murvel::config::kMinScrollback));
  FUZZ_CHECK(config.env.count("LANG") == 1);
  return 0;
}
