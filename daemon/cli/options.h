// murveld's command line: no argument starts the daemon; --version and --help only print.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace murvel::cli {

inline constexpr unsigned short kPort = 6624;
inline constexpr std::string_view kUrl = "http://127.0.0.1:6624/va/";

enum class Action { Start, Version, Help, Fail };

struct Choice {
  Action action = Action::Start;
  std::string error;  // for Fail: the one line to print on standard error
};

// The arguments after the program name.
Choice parseArguments(const std::vector<std::string>& args);

// "murveld <version> (<daemon version>)\n"
std::string versionText(std::string_view version);

// What a user can set and where murveld keeps things.
std::string helpText();

// The line printed once the daemon serves.
std::string openLine();

// The one line for standard error when the port cannot be taken; `reason` is the listen error.
std::string listenFailureLine(std::string_view reason);

}  // namespace murvel::cli
