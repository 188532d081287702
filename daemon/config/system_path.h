// The search path of new terminals beyond config.toml: the system's own path, and on first
// start the directories that the user's login shell adds.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/process.h"

namespace murvel::config {

// Runs a program to its end and captures its standard output; tests replace it.
using ProgramRunner = std::function<Result<platform::CapturedRun>(platform::SpawnOptions)>;

inline constexpr std::string_view kDefaultSystemPath = "/usr/local/bin:/usr/bin:/bin";
inline constexpr std::string_view kPathTool = "/usr/libexec/path_helper";
#ifdef __APPLE__
inline constexpr std::string_view kImportPathTool = kPathTool;
#else
// Linux has no path tool; this stands in for it: the shell prints its PATH in the tool's format.
// A plain shell first takes the system-wide login setup, as the tool gives the system path on
// macOS, so that the comparison leaves only what the user's own profile adds.
inline constexpr std::string_view kImportPathTool =
    R"(shopt -q login_shell || . /etc/profile >/dev/null 2>&1; printf 'PATH="%s"; export PATH;\n' "$PATH")";
#endif

// Where getSystemPath looks: the file on Linux, the path tool (through `run`) on macOS.
struct SystemPathSource {
  std::string environmentFile = "/etc/environment";
  ProgramRunner run = platform::runCaptured;
};

// The system search path, or the default three directories when it cannot be read.
std::vector<std::string> getSystemPath(const SystemPathSource& source = {});

// The Linux way: the file must be the one line PATH="dir:dir"\n.
std::vector<std::string> systemPathFromEnvironmentFile(const std::string& file);

// The macOS way: the path tool run without a shell.
std::vector<std::string> systemPathFromPathTool(const ProgramRunner& run);

// Entries that a login shell adds to the path of a plain shell, both as the path tool prints them.
// Both shells start with PATH set to `basePath` rather than the daemon's own, which is empty.
std::vector<std::string> importBashPath(const ProgramRunner& run = platform::runCaptured,
                                        std::string_view basePath = kDefaultSystemPath);


// Directories from the path tool's output line PATH="dir:dir"; export PATH;\n (6 bytes before the
// list and 16 after it, taken unexamined).
std::vector<std::string> parsePathScript(std::string_view bytes);

// The text between prefix and suffix, or an error quoting s.
Result<std::string> stripPrefixSuffix(std::string_view s, std::string_view prefix,
                                      std::string_view suffix);

// Splits at every ':'; an empty text gives one empty entry.
std::vector<std::string> splitPathList(std::string_view list);

}  // namespace murvel::config
