/*
 * Chooses what murveld does from its arguments and builds the text it prints. parseArguments
 * accepts no arguments or exactly one of four flags, and everything else is a failure that names
 * one argument. The other functions format fixed lines around the port, the URL and the
 * configuration defaults.
 */
#include "cli/options.h"

#include <fmt/format.h>

#include "config/configuration.h"

namespace murvel::cli {

Choice parseArguments(const std::vector<std::string>& args) {
  // No arguments gives the default Choice, which is Action::Start.
  if (args.empty()) return {};
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) return {Action::Version, ""};
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return {Action::Help, ""};
  // With one argument, that argument is named. With two or more, the second is named: {"--help",
  // "extra"} reports 'extra'.
  const std::string& first = args.size() == 1 ? args[0] : args[1];
  return {Action::Fail, fmt::format("murveld: unexpected argument '{}' (see murveld --help)", first)};
}

std::string versionText(std::string_view version) {
  // The given version comes first, and the daemon version constant follows in parentheses.
  return fmt::format("murveld {} ({})\n", version, config::kDaemonVersion);
}

std::string helpText() {
  // The placeholders are filled by name, so adding a literal brace to this text would require
  // doubling it.
  return fmt::format(
      R"(usage: murveld [--help | --version]

Without arguments murveld serves its web client at {url}
for this user: open it in a browser to run command lines in terminals on this machine.

Configuration: ~/.murvel/config.toml, created on the first start and read at each start:
  murvelHost = "host"          cloud service host (default {host}); must stand before [environment]
  scrollbackLimit = bytes      output kept per command (default {scrollback})
  [environment]
  PATH = ["dir", ...]          searched before the system path in new terminals
  NAME = "value"               any other key becomes a variable of new terminals (LANG defaults to {lang})

Files in ~/.murvel:
  {version}_YYYYMMDD_HHMMSS.log   the log of each start
  data.db                   command history and labels

As a service: systemctl --user enable --now murveld
)",
      fmt::arg("url", kUrl), fmt::arg("host", config::kDefaultMurvelHost),
      fmt::arg("scrollback", config::kDefaultScrollbackLimit), fmt::arg("lang", config::kDefaultLang),
      fmt::arg("version", config::kDaemonVersion));
}

std::string openLine() { return fmt::format("open {} in your browser\n", kUrl); }

std::string listenFailureLine(std::string_view reason) {
  // Matching is done on the end of the listen error text, e.g. "listen tcp :6624: address already
  // in use".
  if (reason.ends_with("address already in use")) {
    return fmt::format("murveld: port {} is already in use, most likely by a murveld already running: open {} in your browser\n",
                       kPort, kUrl);
  }
  // Any other reason is quoted whole after the port.
  return fmt::format("murveld: cannot serve on port {}: {}\n", kPort, reason);
}

}  // namespace murvel::cli
