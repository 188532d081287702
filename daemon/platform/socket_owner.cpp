/*
 * Finds the user owning the other end of a TCP connection. connectionPeerOwner reads the socket's
 * two addresses, lookupFor turns them into a sock_diag request that names the peer's socket by
 * swapping source and destination, and ask sends it over a short-lived netlink socket and takes
 * the uid from the first reply message.
 */
#include "platform/socket_owner.h"

#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/errno_text.h"

namespace murvel::platform {
namespace {

Error systemError(const char* what) { return Error(fmt::format("socket owner: {}: {}", what, errnoText(errno))); }

// Copies an address and port into the request's socket id (network byte order, as stored).
void setEndpoint(const sockaddr_storage& address, __be16& port, __be32 (&ip)[4]) {
  // Any family other than AF_INET is read as AF_INET6; connectionPeerOwner has already refused
  // every other family.
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    port = v4.sin_port;
    memcpy(ip, &v4.sin_addr, sizeof v4.sin_addr);
  } else {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    port = v6.sin6_port;
    memcpy(ip, &v6.sin6_addr, sizeof v6.sin6_addr);
  }
}

struct Lookup {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// The exact socket whose own address is `peer` and whose remote address is `local`.
Lookup lookupFor(const sockaddr_storage& local, const sockaddr_storage& peer) {
  Lookup lookup{};
  lookup.header.nlmsg_len = sizeof lookup;
  lookup.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  lookup.header.nlmsg_flags = NLM_F_REQUEST;
  lookup.request.sdiag_family = static_cast<__u8>(peer.ss_family);
  lookup.request.sdiag_protocol = IPPROTO_TCP;
  // Every state bit is set, so the socket matches whatever TCP state it is in.
  lookup.request.idiag_states = ~0u;
  // Swapped on purpose: the peer socket's own source is our peer address, and its destination is
  // our local address.
  setEndpoint(peer, lookup.request.id.idiag_sport, lookup.request.id.idiag_src);
  setEndpoint(local, lookup.request.id.idiag_dport, lookup.request.id.idiag_dst);
  // No cookie is known, so the kernel matches on addresses and ports alone.
  lookup.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  lookup.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return lookup;
}

Result<uid_t> ask(int netlink, const Lookup& lookup) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink, &lookup, sizeof lookup, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return systemError("send");
  }
  alignas(nlmsghdr) char reply[1024];
  ssize_t n;
  do {
    n = ::recv(netlink, reply, sizeof reply, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return systemError("receive");
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
  // Only the first message of the reply is read; one that does not fit in the received bytes is
  // refused.
  if (!NLMSG_OK(header, static_cast<size_t>(n))) return Error("socket owner: short reply");
  if (header->nlmsg_type == NLMSG_ERROR) {
    const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    // Netlink reports a negated errno; putting it back into errno lets systemError print its text.
    errno = -failure->error;
    return systemError("lookup");
  }
  // The reply must hold a whole inet_diag_msg before its uid field is read.
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return Error("socket owner: unexpected reply");
  }
  return static_cast<uid_t>(static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid);
}

}  // namespace

Result<uid_t> connectionPeerOwner(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t localSize = sizeof local, peerSize = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) < 0) return systemError("local address");
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) < 0) return systemError("peer address");
  // Only IPv4 and IPv6 peers can be in the TCP socket table; a Unix socket stops here.
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return Error("socket owner: not a TCP connection");
  const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (netlink < 0) return systemError("netlink socket");
  // The netlink socket is closed whether the lookup succeeded or not.
  auto owner = ask(netlink, lookupFor(local, peer));
  ::close(netlink);
  return owner;
}

}  // namespace murvel::platform
