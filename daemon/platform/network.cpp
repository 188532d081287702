#include "platform/network.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string.h>

namespace murvel::platform {

Result<std::string> firstExternalIPv4() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) < 0) return Error(std::string("Failed to get IP address: ") + strerror(errno));
  std::string found;
  for (auto* it = list; it && found.empty(); it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    auto* addr = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    // ntohl puts the address in host order, so shifting right by 24 leaves the first octet; 127
    // marks loopback.
    if ((ntohl(addr->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace murvel::platform
