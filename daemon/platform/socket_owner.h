// Who owns the other end of a TCP connection made on this machine: the kernel's socket table,
// read over netlink (sock_diag), knows the user of every socket.
#pragma once

#include <sys/types.h>

#include "core/error.h"

namespace murvel::platform {

// The user that owns the peer socket of the connected TCP socket fd. Only meaningful when the
// peer is on this machine (a loopback address); an error when the table has no such socket.
Result<uid_t> connectionPeerOwner(int fd);

}  // namespace murvel::platform
