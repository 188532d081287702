/*
 * Picks and names the daemon build to send to a remote host. A prefix comes from the remote
 * system's uname word. The chosen build is the greatest matching file name in the local
 * executable's directory. Its name for the host adds the first 8 bytes of the file's SHA-256 in
 * hex. Callers go from executableDir to namesIn, then buildPrefix and chooseBuild, and last
 * contentName on the chosen file.
 */
#include "remote/builds.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "platform/directory.h"
#include "platform/errno_text.h"

namespace murvel::remote {

std::optional<std::string> buildPrefix(const std::string& systemName) {
  if (systemName == "Linux") return "tarnwickd-linux";
  if (systemName == "Darwin") return "tarnwickd-darwin";
  return std::nullopt;
}

std::optional<std::string> chooseBuild(const std::vector<std::string>& names, const std::string& prefix) {
  std::optional<std::string> last;
  for (const auto& name : names) {
    // rfind(prefix, 0) == 0 tests that the name starts with the prefix, and the greatest such
    // string wins; with prefix "tarnwickd-linux", "tarnwickd-linux-old" beats "tarnwickd-linux".
    if (name.rfind(prefix, 0) == 0 && (!last || name > *last)) last = name;
  }
  return last;
}

Result<std::string> executableDir() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the string below is built from the returned length n.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return Error(fmt::format("readlink /proc/self/exe: {}", platform::errnoText(errno)));
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Error("executable path without a directory: " + path);
  // A file in the root such as "/murveld" gives slash 0 and so "/"; "/opt/m/murveld" gives
  // "/opt/m".
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

Result<std::vector<std::string>> namesIn(const std::string& dir) {
  auto listing = platform::listDir(dir);
  if (!listing) return listing.error();
  // A directory that does not exist is an error here, not an empty list.
  if (!listing->exists) return Error("no such directory: " + dir);
  std::vector<std::string> names;
  for (const auto& entry : listing->entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> contentName(const std::string& path, const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot read " + path);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Error("cannot start SHA-256");
  std::string buf(1 << 16, '\0');
  // The last read is usually short and sets failbit, but gcount still reports its bytes, so they
  // are hashed before the loop ends; bad() then tells a read error apart from plain end of file.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return Error("cannot read " + path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return Error("cannot finish SHA-256");
  std::string hex;
  // Only the first 8 digest bytes are kept, giving 16 hex digits after the dash.
  for (unsigned int i = 0; i < 8 && i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return name + "-" + hex;
}

}  // namespace murvel::remote
