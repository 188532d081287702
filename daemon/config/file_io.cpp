/*
 * Reads and writes whole files over raw descriptors and turns errno into Error text of the form
 * "op path: reason", with the reason's first letter lowered, as in "open /p: no such file or
 * directory".
 */
#include "config/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace murvel::config {

Error osError(std::string_view operation, std::string_view path, int err) {
  std::string reason = std::generic_category().message(err);
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return Error(fmt::format("{} {}: {}", operation, path, reason));
}

Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  std::string content;
  char buffer[8192];
  for (;;) {
    // An interrupted read is retried. Any other failure saves errno before close can change it.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      return osError("read", path, err);
    }
  }
  ::close(fd);
  return content;
}

MaybeError writeWholeFile(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    // write may take only part of the data, so the view moves past what was written until nothing
    // is left.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("write", path, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

}  // namespace murvel::config
