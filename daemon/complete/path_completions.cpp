#include "complete/path_completions.h"

#include <algorithm>

#include "platform/directory.h"
#include "run/paths.h"

namespace murvel::complete {
namespace {

using Completions = std::vector<PathCompletion>;

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The token up to and including its last "/".
std::string typedDirPart(const std::string& token) {
  size_t slash = token.rfind('/');
  return slash == std::string::npos ? std::string{} : token.substr(0, slash + 1);
}

// The typed directory part joined with the entry name and cleaned. A leading "~" or "~user"
// stays as typed, and a relative result that would begin with "~" keeps a "./", so that
// tilde expansion of the completed line finds the same file.
std::string completedPath(const std::string& typedDir, const std::string& name, bool isDir) {
  std::string path;
  if (typedDir.empty()) {
    path = name;
  } else if (typedDir[0] == '~') {
    size_t slash = typedDir.find('/');
    path = typedDir.substr(0, slash + 1) + run::cleanPath(typedDir.substr(slash + 1) + name);
  } else {
    path = run::joinPath(typedDir, name);
  }
  if (path[0] == '~' && (typedDir.empty() || typedDir[0] != '~')) path.insert(0, "./");
  if (isDir) path += '/';
  return path;
}

// One completion per entry in byte order of the names; in prefix matching the token itself
// is no completion.
Completions toCompletions(const std::string& cmd, const std::string& token,
                          std::vector<platform::DirEntry> entries, bool leaveOutToken) {
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  const std::string kept = cmd.substr(0, cmd.size() - token.size());
  const std::string typedDir = typedDirPart(token);
  Completions out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    std::string path = completedPath(typedDir, entry.name, entry.isDir);
    if (leaveOutToken && path == token) continue;
    out.push_back({kept + path, std::move(path)});
  }
  return out;
}

Result<Completions> listDirectory(const std::string& cmd, const std::string& token,
                                  const std::string& expanded) {
  auto listing = platform::listDir(expanded);
  if (!listing) return prependError(listing.error(), "couldn't list dir contents");
  if (!listing->exists) return Completions{};
  return toCompletions(cmd, token, std::move(listing->entries), false);
}

// Entries of the typed directory whose names begin with the typed last word. Both come from
// the token as typed: the cleaned expansion would turn ".", ".." or "name/" after a file into
// other names.
Result<Completions> matchPrefix(const std::string& cmd, const session::TerminalMetadata& metadata,
                                const std::string& token) {
  const std::string typedDir = typedDirPart(token);
  const std::string partial = token.substr(typedDir.size());
  // "~" and "~user" stand for home directories, not for entries here.
  if (typedDir.empty() && partial[0] == '~') return Completions{};
  std::string enclosing =
      run::expandPath(typedDir.empty() ? "." : typedDir, metadata.envStr("HOME"), metadata.dir);
  if (enclosing.empty()) return Completions{};
  if (enclosing.back() != '/') enclosing += '/';
  auto status = platform::statFollow(enclosing);
  if (!status) return prependError(status.error(), "couldn't stat enclosing dir");
  if (!status->exists) return Completions{};
  auto listing = platform::listDir(enclosing, partial);
  if (!listing) return prependError(listing.error(), "couldn't list enclosing dir contents");
  return toCompletions(cmd, token, std::move(listing->entries), true);
}

}  // namespace

Result<Completions> getPathCompletions(const std::string& cmd,
                                       const session::TerminalMetadata& metadata,
                                       const std::string& token) {
  // The command is the line with the token's bytes cut from its end, so the token must be
  // exactly that end (not so after a trailing blank, or with quotes the client removed).
  if (cmd.empty() || token.empty() || !endsWith(cmd, token)) return Completions{};
  const std::string expanded = run::expandPath(token, metadata.envStr("HOME"), metadata.dir);
  auto status = platform::statFollow(expanded);
  if (!status) return prependError(status.error(), "couldn't stat dir");
  if (token.back() == '/' && status->isDir) return listDirectory(cmd, token, expanded);
  return matchPrefix(cmd, metadata, token);
}

void writePathCompletion(json::Writer& w, const PathCompletion& c) {
  w.beginObject().member("command", c.command).member("token", c.token).endObject();
}

}  // namespace murvel::complete
