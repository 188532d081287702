/*
 * Wraps stat and readdir so that a missing path gives an empty result rather than an error. ENOENT
 * and ENOTDIR count as missing; any other errno becomes an error that names the path.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/errno_text.h"

namespace murvel::platform {
namespace {

bool isMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// Whether the entry is a directory, from the listing's type or, when it has none, from lstat.
// No value when the entry vanished meanwhile.
std::optional<bool> entryIsDir(DIR* dir, const dirent* entry) {
  // fstatat works relative to the open directory and does not follow links; any failure other than
  // ENOENT counts the entry as not a directory.
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  struct stat st {};
  if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return S_ISDIR(st.st_mode);
  }
  if (errno == ENOENT) return std::nullopt;
  return false;
}

}  // namespace

Result<FileStatus> statFollow(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return FileStatus{true, S_ISDIR(st.st_mode)};
  if (isMissing(errno)) return FileStatus{};
  return Error(fmt::format("stat {}: {}", path, errnoText(errno)));
}

Result<DirListing> listDir(const std::string& path, std::string_view namePrefix) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    if (isMissing(errno)) return DirListing{};
    return Error(fmt::format("open {}: {}", path, errnoText(errno)));
  }
  DirListing listing{true, {}};
  for (;;) {
    // readdir returns null both at the end and on failure, so errno is cleared first and a nonzero
    // value afterwards means a failure.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !name.starts_with(namePrefix)) continue;
    // An entry that vanished between readdir and fstatat is skipped.
    if (auto isDir = entryIsDir(dir, entry)) listing.entries.push_back({std::string(name), *isDir});
  }
  // Saved before closedir, which may change errno.
  const int readError = errno;
  ::closedir(dir);
  if (readError != 0) return Error(fmt::format("readdirent {}: {}", path, errnoText(readError)));
  return listing;
}

}  // namespace murvel::platform
