/*
 * Works out the directories for a terminal's PATH. getSystemPath reads the PATH line of an
 * environment file, or on Apple runs kPathTool and strips its script wrapper. Either falls back to
 * kDefaultSystemPath when the read, the run or the format check fails. importBashPath runs
 * kImportPathTool under bash twice, as a login shell and without one, and keeps the directories
 * only the login run adds. Programs run through the given ProgramRunner, and outputOf turns their
 * output and exit code into a Result.
 */
#include "config/system_path.h"

#include <unistd.h>

#include <unordered_set>

#include <fmt/format.h>

#include "config/file_io.h"
#include "core/log.h"

namespace murvel::config {
namespace {

constexpr std::string_view kPathPrefix = "PATH=\"";
constexpr std::string_view kEnvironmentFileSuffix = "\"\n";
constexpr std::string_view kPathToolSuffix = "\"; export PATH;\n";

// The program's standard output; a non-zero exit is an error.
Result<std::string> outputOf(const ProgramRunner& run, std::vector<std::string> argv,
                             std::optional<std::vector<std::string>> env = std::nullopt) {
  platform::SpawnOptions options;
  options.path = argv.front();
  options.argv = std::move(argv);
  options.env = std::move(env);
  auto result = run(std::move(options));
  if (!result) return result.error();
  // An exit code of -1 is reported as a signal. Any other non-zero code is reported as "exit
  // status N".
  if (result->exitCode == -1) return Error("terminated by a signal");
  if (result->exitCode != 0) return Error(fmt::format("exit status {}", result->exitCode));
  return std::move(result->output);
}

// The daemon's environment with PATH set to `path`.
std::vector<std::string> environmentWithPath(std::string_view path) {
  std::vector<std::string> env;
  // Every PATH= entry of the daemon's own environment is dropped, so the one appended below is the
  // only PATH the child sees.
  for (char** entry = environ; *entry; ++entry) {
    if (!std::string_view(*entry).starts_with("PATH=")) env.emplace_back(*entry);
  }
  env.push_back("PATH=" + std::string(path));
  return env;
}

std::vector<std::string> defaultSystemPath() { return splitPathList(kDefaultSystemPath); }

}  // namespace

std::vector<std::string> splitPathList(std::string_view list) {
  std::vector<std::string> entries;
  for (;;) {
    size_t colon = list.find(':');
    // substr with npos takes the rest, so the last piece is always kept. "a::b" gives a, an empty
    // entry and b, and an empty list gives one empty entry.
    entries.emplace_back(list.substr(0, colon));
    if (colon == std::string_view::npos) return entries;
    list.remove_prefix(colon + 1);
  }
}

Result<std::string> stripPrefixSuffix(std::string_view s, std::string_view prefix,
                                      std::string_view suffix) {
  if (!s.starts_with(prefix)) {
    return Error(fmt::format("string '{}' lacks prefix '{}'", s, prefix));
  }
  // The suffix is looked for after the prefix, so the two never share bytes.
  std::string_view rest = s.substr(prefix.size());
  if (!rest.ends_with(suffix)) {
    return Error(fmt::format("string '{}' lacks suffix '{}'", s, suffix));
  }
  rest.remove_suffix(suffix.size());
  return std::string(rest);
}

std::vector<std::string> parsePathScript(std::string_view bytes) {
  // These lengths equal kPathPrefix and kPathToolSuffix, and the bytes are cut without checking
  // their text. "PATH=\"/a:/usr/bin:/a\"; export PATH;\n" leaves /a:/usr/bin:/a, while output
  // shorter than 22 bytes gives no directories.
  constexpr size_t kBefore = 6, kAfter = 16;
  if (bytes.size() < kBefore + kAfter) return {};
  return splitPathList(bytes.substr(kBefore, bytes.size() - kBefore - kAfter));
}

std::vector<std::string> importBashPath(const ProgramRunner& run, std::string_view basePath) {
  const std::string tool(kImportPathTool);
  const auto env = environmentWithPath(basePath);
  // Both runs get the same environment with PATH set to basePath, so they differ only in what the
  // login shell's start-up files add.
  auto login = outputOf(run, {"/bin/bash", "-l", "-c", tool}, env);
  if (!login) {
    log::printf("error importing bash path: {}", login.error().text());
    return {};
  }
  auto bare = outputOf(run, {"/bin/bash", "-c", tool}, env);
  if (!bare) {
    log::printf("error importing bash path: {}", bare.error().text());
    return {};
  }
  std::vector<std::string> barePath = parsePathScript(*bare);
  // Directories the bare run already has are removed, but repeats among the rest are kept. A login
  // run of /a:/usr/bin:/a against a bare /usr/bin yields /a, /a.
  std::unordered_set<std::string> known(barePath.begin(), barePath.end());
  std::vector<std::string> added;
  for (auto& dir : parsePathScript(*login)) {
    if (!known.contains(dir)) added.push_back(std::move(dir));
  }
  return added;
}

std::vector<std::string> systemPathFromEnvironmentFile(const std::string& file) {
  auto text = readWholeFile(file);
  if (!text) {
    log::printf("using default path because we failed to read /etc/environment: {}",
                text.error().text());
    return defaultSystemPath();
  }
  // The whole file must be one PATH line ending in a quote and a newline. Any other line makes the
  // match fail, and the default is used.
  auto list = stripPrefixSuffix(*text, kPathPrefix, kEnvironmentFileSuffix);
  if (!list) {
    log::printf("using default path because /etc/environment does not match expected format: {}",
                list.error().text());
    return defaultSystemPath();
  }
  return splitPathList(*list);
}

std::vector<std::string> systemPathFromPathTool(const ProgramRunner& run) {
  auto output = outputOf(run, {std::string(kPathTool)});
  if (!output) {
    log::printf("using default path because path_helper failed: {}", output.error().text());
    return defaultSystemPath();
  }
  auto list = stripPrefixSuffix(*output, kPathPrefix, kPathToolSuffix);
  if (!list) {
    log::printf("using default path because path_helper output did not match expected format: {}",
                list.error().text());
    return defaultSystemPath();
  }
  return splitPathList(*list);
}

// The choice is made at compile time: Apple builds never read the environment file, and other
// builds never run the path tool.
std::vector<std::string> getSystemPath(const SystemPathSource& source) {
#ifdef __APPLE__
  return systemPathFromPathTool(source.run);
#else
  return systemPathFromEnvironmentFile(source.environmentFile);
#endif
}

}  // namespace murvel::config
