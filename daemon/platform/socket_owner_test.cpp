/*
 * Tests connectionPeerOwner on real loopback connections over IPv4 and IPv6. A forked child,
 * switched to another user when the test runs as root, connects to a listener; the parent accepts
 * and looks up the peer's owner while the child still holds its end. Two pipes put the two
 * processes in order.
 */
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace murvel::platform {
namespace {

constexpr uid_t kNobody = 65534;

// A listener on a loopback address and an ephemeral port; empty when the family is missing.
struct Listener {
  int fd = -1;
  sockaddr_storage address{};
  socklen_t size = 0;

  explicit Listener(int family) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      size = sizeof v6;
    }
    // The zeroed port asks for an ephemeral one; the getsockname after listen reads back the port
    // given, so clients can connect to it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  }
  ~Listener() { ::close(fd); }

  int connectFrom() const {
    int client = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), size) != 0) return -1;
    return client;
  }
};

// The owner the lookup finds for a connection made by a process running as `user`.
Result<uid_t> ownerOfConnectionFrom(const Listener& listener, uid_t user) {
  // ready tells the parent whether the child connected; done keeps the child, and so its socket,
  // alive until the lookup has finished.
  int ready[2], done[2];
  if (::pipe(ready) != 0 || ::pipe(done) != 0) return Error("pipe failed");
  pid_t child = fork();
  if (child == 0) {
    // The group is changed before the user, because after setuid the process could no longer
    // change its group.
    if (user != geteuid() && (setgid(user) != 0 || setuid(user) != 0)) _exit(1);
    int client = listener.connectFrom();
    char c = client >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);  // keeps the connection until the lookup is over
    _exit(0);
  }
  char c = 0;
  (void)!::read(ready[0], &c, 1);
  // Accepting only after a 'y' keeps the parent from blocking in accept when the child's connect
  // failed.
  int accepted = c == 'y' ? ::accept(listener.fd, nullptr, nullptr) : -1;
  Result<uid_t> owner = accepted >= 0 ? connectionPeerOwner(accepted) : Result<uid_t>(Error("no connection"));
  (void)!::write(done[1], "x", 1);
  // The child is reaped only after done has released it.
  waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1], accepted}) ::close(fd);
  return owner;
}

TEST(ConnectionPeerOwner, FindsTheUserOfTheConnectingProcess) {
  for (int family : {AF_INET, AF_INET6}) {
    Listener listener(family);
    if (listener.fd < 0) continue;  // no IPv6 loopback here
    std::vector<uid_t> users = {geteuid()};
    // Only root can run the child as another user, so the second user is tried only then.
    if (geteuid() == 0) users.push_back(kNobody);
    for (uid_t user : users) {
      auto owner = ownerOfConnectionFrom(listener, user);
      ASSERT_TRUE(owner) << family << " " << user << ": " << owner.error().text();
      EXPECT_EQ(*owner, user) << family;
    }
  }
}

// A Unix socket pair has a peer but not an IP one, and an unconnected socket has no peer; both
// must give an error.
TEST(ConnectionPeerOwner, FailsForWhatIsNotAConnection) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_FALSE(connectionPeerOwner(fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
  int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_FALSE(connectionPeerOwner(unconnected));
  ::close(unconnected);
}

}  // namespace
}  // namespace murvel::platform
