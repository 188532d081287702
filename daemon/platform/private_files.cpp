/*
 * Creates owner-only files without touching existing ones, and reports files that group or others
 * can read.
 */
#include "platform/private_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/errno_text.h"

namespace murvel::platform {

MaybeError createPrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL makes open fail with EEXIST instead of opening what is there; that existing file is
  // left as it is and counts as success.
  if (fd < 0 && errno == EEXIST) return std::nullopt;
  if (fd < 0) return Error(fmt::format("create {}: {}", path, errnoText(errno)));
  ::close(fd);
  return std::nullopt;
}

std::optional<std::string> readableByOthers(const std::string& path) {
  struct stat st {};
  // A failed stat gives no warning. The mode is printed as four octal digits, for example 0644.
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return std::nullopt;
  return fmt::format("warning: {} is readable by other users (mode {:04o})", path, st.st_mode & 07777);
}

}  // namespace murvel::platform
