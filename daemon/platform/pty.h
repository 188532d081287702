// Pseudo-terminal pairs; both descriptors are close-on-exec from the start.
#pragma once

#include "core/error.h"

namespace murvel::platform {

struct PtyPair {
  int controller = -1;  // the daemon's side
  int child = -1;       // the program's terminal
};

Result<PtyPair> openPty();
MaybeError setPtySize(int fd, unsigned short rows, unsigned short cols);

}  // namespace murvel::platform
