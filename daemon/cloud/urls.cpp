/*
 * Builds the cloud service's URLs as scheme, "://", host, prefix and path. It refuses any host
 * that net::isHostPort rejects and any path that does not start with "/". The three public
 * builders differ only in scheme and in the "/api" prefix.
 */
#include "cloud/urls.h"

#include "core/log.h"
#include "net/url.h"

namespace murvel::cloud {
namespace {

Result<std::string> build(std::string_view scheme, std::string_view host, std::string_view prefix,
                          std::string_view path) {
  if (!net::isHostPort(host)) return Error("invalid cloud host \"" + log::clip(host, 100) + "\"");
  if (path.empty() || path.front() != '/') return Error("invalid cloud path \"" + log::clip(path, 100) + "\"");
  std::string url;
  url.reserve(scheme.size() + host.size() + prefix.size() + path.size() + 3);
  url.append(scheme).append("://").append(host).append(prefix).append(path);
  return url;
}

}  // namespace

Result<std::string> endpoint(std::string_view murvelHost, std::string_view path) {
  return build("https", murvelHost, "/api", path);
}

Result<std::string> webpage(std::string_view murvelHost, std::string_view path) {
  return build("https", murvelHost, "", path);
}

Result<std::string> wsEndpoint(std::string_view murvelHost, std::string_view path) {
  return build("wss", murvelHost, "/api", path);
}

}  // namespace murvel::cloud
