/*
 * Reads the relay's TOML configuration into a RelayConfig and refuses settings that would serve
 * badly. loadRelayConfig reads the whole file and passes the text to parseRelayConfig, which
 * parses the TOML and then lets readAll fill fields from the top-level keys and the [tls] and
 * [github] tables. The first error found is returned, prefixed with the source name. Afterwards
 * parseRelayConfig checks the required keys, the form of publicURL, and that plain HTTP only
 * listens on a loopback address. Keys that are left out keep RelayConfig's defaults.
 */
#include "config.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "config/config_file.h"
#include "net/url.h"

namespace murvel::relay {
namespace {

// Matching is by text only: any address beginning "127.", the exact "::1", or "localhost". Other
// spellings of a loopback address count as not loopback.
bool isLoopback(const std::string& address) {
  return address == "::1" || address.rfind("127.", 0) == 0 || address == "localhost";
}

// A text member, or an error naming it when it has another type.
MaybeError readText(const toml::table& table, const char* key, std::string& out, const std::string& where) {
  // A missing key leaves `out` untouched, so the default stays. Only a value of another type is an
  // error.
  const toml::node* node = table.get(key);
  if (!node) return std::nullopt;
  if (!node->is_string()) return Error(fmt::format("{}: {} must be a text", where, key));
  out = node->as_string()->get();
  return std::nullopt;
}

MaybeError checkBaseURL(const std::string& text, const char* what) {
  auto url = net::parseUrl(text);
  if (!url || url->websocket() || url->target != "/" || text.back() == '/') {
    return Error(fmt::format("{} must be an http(s) URL without a path, such as https://relay.example.com", what));
  }
  return std::nullopt;
}

// GitHub Enterprise serves its API under a path ("https://host/api/v3").
MaybeError checkGithubURL(const std::string& text, const char* what) {
  auto url = net::parseUrl(text);
  if (!url || url->websocket() || text.back() == '/' || url->target.find_first_of("?#") != std::string::npos) {
    return Error(fmt::format("{} must be an http(s) URL with no final \"/\" or query", what));
  }
  return std::nullopt;
}

MaybeError readGithub(const toml::table& table, RelayConfig& config, const std::string& source) {
  // The struct starts from GithubApp's defaults, so webURL and apiURL may be omitted.
  GithubApp app;
  const std::string where = source + " [github]";
  for (auto [key, out] : {std::pair{"clientID", &app.clientID}, {"clientSecret", &app.clientSecret},
                          {"webURL", &app.webURL}, {"apiURL", &app.apiURL}}) {
    if (auto err = readText(table, key, *out, where)) return err;
  }
  if (app.clientID.empty() || app.clientSecret.empty()) return Error(where + ": clientID and clientSecret are needed");
  for (auto [url, what] : {std::pair{&app.webURL, "webURL"}, {&app.apiURL, "apiURL"}}) {
    // Both URLs are checked, defaults included. Errors are prefixed with the source and
    // "[github]".
    if (auto err = checkGithubURL(*url, what)) return prependError(*err, where);
  }
  // config.github is set only after every check passes. Any [github] table that passes turns
  // GitHub sign-in on.
  config.github = app;
  return std::nullopt;
}

MaybeError readAll(const toml::table& doc, RelayConfig& config, const std::string& source) {
  for (auto [key, out] : {std::pair{"listen", &config.listen}, {"publicURL", &config.publicURL}, {"dataDir", &config.dataDir}}) {
    if (auto err = readText(doc, key, *out, source)) return err;
  }
  // value<int64_t>() gives nothing for a non-integer such as the text "80", so that case gets the
  // same message as 70000. The range is checked before narrowing to unsigned short.
  if (const toml::node* port = doc.get("port")) {
    auto value = port->value<int64_t>();
    if (!value || *value < 1 || *value > 65535) return Error(source + ": port must be a number from 1 to 65535");
    config.port = static_cast<unsigned short>(*value);
  }
  // cert and key must be given together or not at all. A [tls] table with neither leaves TLS off.
  if (const toml::table* tls = doc["tls"].as_table()) {
    if (auto err = readText(*tls, "cert", config.tlsCert, source + " [tls]")) return err;
    if (auto err = readText(*tls, "key", config.tlsKey, source + " [tls]")) return err;
    if (config.tlsCert.empty() != config.tlsKey.empty()) return Error(source + ": [tls] needs both cert and key");
  }
  // [github] is read last, and its result becomes readAll's result.
  if (const toml::table* github = doc["github"].as_table()) return readGithub(*github, config, source);
  return std::nullopt;
}

}  // namespace

Result<RelayConfig> parseRelayConfig(std::string_view text, const std::string& source) {
  auto doc = config::parseConfigText(text, source);
  if (!doc) return doc.error();
  RelayConfig config;
  if (auto err = readAll(*doc, config, source)) return *err;
  // The required keys are checked only after everything has been read, since both have no default.
  if (config.dataDir.empty()) return Error(source + ": dataDir is needed");
  if (config.publicURL.empty()) return Error(source + ": publicURL is needed (share links start with it)");
  if (auto err = checkBaseURL(config.publicURL, "publicURL")) return prependError(*err, source);
  // Passwords and tokens cross this connection: in clear only on this machine, behind a proxy.
  if (!config.tls() && !isLoopback(config.listen)) {
    return Error(source + ": without [tls], listen must be a loopback address (behind a TLS proxy)");
  }
  return config;
}

Result<RelayConfig> loadRelayConfig(const std::string& path) {
  std::ifstream in(path);
  // The path doubles as the source, so every later error names the file.
  if (!in) return Error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return parseRelayConfig(text.str(), path);
}

}  // namespace murvel::relay
