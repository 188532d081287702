// The daemon's one configuration record: who the user is, where the daemon keeps its files,
// which cloud service it talks to, the login state, and the environment of new terminals.
// It is built once at start-up; afterwards only the login state changes.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/environment.h"
#include "config/login_state.h"
#include "config/system_path.h"
#include "core/error.h"
#include "platform/account.h"

namespace murvel::config {

inline constexpr std::string_view kDaemonVersion = "α12";
// The cloud service used unless config.toml names another.
inline constexpr std::string_view kDefaultMurvelHost = "murvel.example";
inline constexpr std::string_view kDefaultLang = "en_US.UTF-8";
// SHELL of new terminals when the account database names no login shell.
inline constexpr std::string_view kDefaultShell = "/bin/sh";
// Output kept per execution; beyond it the oldest lines are dropped.
inline constexpr size_t kDefaultScrollbackLimit = 16u << 20;
inline constexpr std::int64_t kMinScrollback = 64 << 10;

class Configuration {
 public:
  std::string username, hostname, homeDir = "/", configDir, logPath;
  std::string shell;  // the account's login shell; may be empty
  std::vector<std::string> path;  // from config.toml, in file order
  std::map<std::string, std::string> env;  // config.toml's other entries, LANG included
  std::string murvelHost{kDefaultMurvelHost};
  size_t scrollbackLimit = kDefaultScrollbackLimit;  // bytes, from "scrollbackLimit"
  SystemPathSource systemPathSource;  // read anew for every new terminal

  // Reads config.toml into the record; failures are logged and leave the defaults.
  void readConfigFile(const std::string& file);

  // USER, HOME, PATH (file entries then the system path), HOSTNAME, TERM, SHELL, then `env`
  // over them.
  Environment makeEnv() const;

  void saveToken(std::string token);
  std::string token() const;
  void logout();
  // A decoded JSON object with text "id", "username" and "email"; anything else is logged
  // and leaves the user unchanged.
  void saveUser(const nlohmann::json& value);
  void saveUser(const MurvelUser& user);
  std::optional<MurvelUser> murvelUser() const;

 private:
  LoginState login_;
};

// What loadConfiguration asks of the system; the defaults are the real thing.
struct SystemSeams {
  std::function<Result<platform::Account>()> currentAccount = platform::currentAccount;
  std::function<Result<std::string>()> hostName = platform::hostName;
  ProgramRunner runProgram = platform::runCaptured;
  std::string environmentFile = "/etc/environment";
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
};

// Builds the record at start-up, creating ~/.murvel and its config.toml on first use. Every
// failure is logged and loading goes on with what it has.
Configuration loadConfiguration(const SystemSeams& seams = SystemSeams{});

// Name of this start's log file: "α12_YYYYMMDD_HHMMSS.log" in local time.
std::string logFileName(std::chrono::system_clock::time_point start);

}  // namespace murvel::config
