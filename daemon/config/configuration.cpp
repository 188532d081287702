/*
 * Builds the daemon's Configuration at start-up and implements its environment and login methods.
 * loadConfiguration asks the SystemSeams for the account, then creates or reads
 * ~/.murvel/config.toml through loadConfigFiles, then names the log file and fetches the host
 * name. Each failed step is logged, and the record comes back with whatever was filled in by then.
 * makeEnv merges the record's fields with a freshly read system path. The login methods pass
 * through to LoginState, whose lock guards the token and the user.
 */
#include "config/configuration.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "config/config_file.h"
#include "config/file_io.h"
#include "core/path.h"
#include "core/log.h"

namespace murvel::config {
namespace {

constexpr std::string_view kDefaultConfigNotice = "proceeding with default config";

// Sets up ~/.murvel and reads its config.toml; false when loading has to stop early.
bool loadConfigFiles(Configuration& config, const SystemSeams& seams) {
  const std::string dir = joinPath(config.homeDir, ".murvel");
  const std::string file = joinPath(dir, "config.toml");
  // configDir is assigned only after the directory exists, so on this early return it stays empty,
  // and loadConfiguration then skips logPath and hostname.
  if (auto err = ensureDir(dir)) {
    log::printf("no config dir at {}: {}\n", dir, err->text());
    log::line(kDefaultConfigNotice);
    return false;
  }
  config.configDir = dir;
  // A config file that cannot be created leaves configDir already set, as the dangling-link test
  // expects.
  if (auto err = ensureConfigFile(file, seams.runProgram)) {
    log::printf("no config file at {}: {}\n", file, err->text());
    log::line(kDefaultConfigNotice);
    return false;
  }
  // readConfigFile logs its own failures, so an unreadable file still returns true, and the log
  // path and hostname are filled in afterwards.
  config.readConfigFile(file);
  return true;
}

}  // namespace

std::string logFileName(std::chrono::system_clock::time_point start) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(start);
  std::tm local{};
  // localtime_r writes into the caller's tm rather than into shared storage. The stamp is 15
  // characters plus the terminator, well inside the 32-byte buffer.
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  return std::string(kDaemonVersion) + "_" + stamp + ".log";
}

Configuration loadConfiguration(const SystemSeams& seams) {
  Configuration config;
  config.systemPathSource = SystemPathSource{seams.environmentFile, seams.runProgram};
  // A failed account lookup leaves homeDir at its default "/", so loading continues under
  // /.murvel. Only an account that reports an empty home takes the early return below.
  if (auto account = seams.currentAccount()) {
    config.username = account->username;
    config.homeDir = account->homeDir;
    config.shell = account->shell;
  } else {
    log::printf("error getting user: {}", account.error().text());
  }
  if (config.homeDir.empty()) {
    log::line(
        "unable to get home directory from user object, setting HOME to / and using default "
        "config");
    config.homeDir = std::string("/");
    return config;
  }
  // The early return here skips logPath and hostname, so both stay empty when the directory or
  // file step fails.
  if (!loadConfigFiles(config, seams)) return config;
  config.logPath = joinPath(config.configDir, logFileName(seams.now()));
  if (auto host = seams.hostName()) {
    config.hostname = *host;
  } else {
    log::printf("error getting hostname: {}", host.error().text());
  }
  return config;
}

Environment Configuration::makeEnv() const {
  Environment result;
  result["USER"] = username;
  result["HOME"] = homeDir;
  std::vector<std::string> dirs = path;
  // The system path is read on every call and placed after the config.toml entries, so a change to
  // its source shows up in the next terminal.
  for (auto& dir : getSystemPath(systemPathSource)) dirs.push_back(std::move(dir));
  result["PATH"] = std::move(dirs);
  result["HOSTNAME"] = hostname;
  result["TERM"] = std::string("xterm");
  result["SHELL"] = shell.empty() ? std::string(kDefaultShell) : shell;
  // Applied last, config.toml entries replace any value set above, including USER, HOME, TERM and
  // SHELL.
  for (const auto& [name, value] : env) result[name] = value;
  return result;
}

void Configuration::saveToken(std::string token) { login_.setToken(std::move(token)); }

std::string Configuration::token() const { return login_.token(); }

void Configuration::logout() { login_.clear(); }

void Configuration::saveUser(const nlohmann::json& value) {
  if (!value.is_object()) {
    log::printf("warning, some other type being saved for user: {}\n", value.type_name());
    return;
  }
  // Returns a pointer into value only when the member exists and is a JSON string, so a number or
  // null gives nullptr. The strings are copied into MurvelUser before value can go away.
  auto text = [&value](const char* name) -> const std::string* {
    auto member = value.find(name);
    return member != value.end() && member->is_string() ? member->get_ptr<const std::string*>()
                                                        : nullptr;
  };
  const std::string* id = text("id");
  const std::string* username = text("username");
  const std::string* email = text("email");
  // Any missing or non-text field leaves the stored user as it was, while extra members are
  // ignored.
  if (!id || !username || !email) {
    log::line("warning, unable to save user!");
    return;
  }
  login_.setUser(MurvelUser{*id, *username, *email});
}

void Configuration::saveUser(const MurvelUser& user) { login_.setUser(user); }

std::optional<MurvelUser> Configuration::murvelUser() const { return login_.user(); }

}  // namespace murvel::config
