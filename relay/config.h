// The relay's configuration file (TOML):
//
//   listen = "0.0.0.0"            # address to bind; plain HTTP only on a loopback address
//   port = 443
//   publicURL = "https://relay.example.com"   # share links start with it
//   dataDir = "/var/lib/murvel-relay"         # the SQLite file lives here
//   [tls]
//   cert = "/etc/murvel-relay/fullchain.pem"
//   key = "/etc/murvel-relay/privkey.pem"
//   [github]                       # optional: GitHub sign-in
//   clientID = "..."
//   clientSecret = "..."
//   webURL = "https://github.com"  # where users authorize and codes are exchanged
//   apiURL = "https://api.github.com"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace murvel::relay {

struct GithubApp {
  std::string clientID, clientSecret;
  std::string webURL = "https://github.com";
  std::string apiURL = "https://api.github.com";
};

struct RelayConfig {
  std::string listen = "127.0.0.1";
  unsigned short port = 8443;
  std::string tlsCert, tlsKey;
  std::string publicURL;
  std::string dataDir;
  std::optional<GithubApp> github;

  bool tls() const { return !tlsCert.empty(); }
};

// Parses and checks the text; `source` names it in errors.
Result<RelayConfig> parseRelayConfig(std::string_view text, const std::string& source);
Result<RelayConfig> loadRelayConfig(const std::string& path);

}  // namespace murvel::relay
