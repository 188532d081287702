#include "platform/pty.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

namespace murvel::platform {

Result<PtyPair> openPty() {
  int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0) return Error(fmt::format("open /dev/ptmx: {}", strerror(errno)));
  char name[128];
  if (grantpt(controller) < 0 || unlockpt(controller) < 0 || ptsname_r(controller, name, sizeof name) != 0) {
    int e = errno;
    close(controller);
    return Error(fmt::format("pty setup: {}", strerror(e)));
  }
  int child = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (child < 0) {
    int e = errno;
    close(controller);
    return Error(fmt::format("open {}: {}", name, strerror(e)));
  }
  // The web client sends Backspace as ^H, not DEL: make ^H the line discipline's
  // erase character so that programs reading whole lines get the edited line.
  struct termios tio;
  if (tcgetattr(child, &tio) == 0) {
    tio.c_cc[VERASE] = 0x08;
    tcsetattr(child, TCSANOW, &tio);
  }
  return PtyPair{controller, child};
}

MaybeError setPtySize(int fd, unsigned short rows, unsigned short cols) {
  struct winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (ioctl(fd, TIOCSWINSZ, &size) < 0) return Error(fmt::format("ioctl TIOCSWINSZ: {}", strerror(errno)));
  return std::nullopt;
}

}  // namespace murvel::platform
