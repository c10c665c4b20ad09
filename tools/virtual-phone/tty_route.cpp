#include "tools/virtual-phone/tty_route.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "tools/virtual-phone/link_io.h"

namespace {

constexpr double DRAIN_LIMIT_SECONDS = 5.0;

}  // namespace

bool TtyRoute::Open(const std::string& path, std::string& error) {
  // Non-blocking, so that a line without carrier does not hold the open.
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!isatty(fd_) || tcgetattr(fd_, &saved_) != 0) {
    error = path + " is not a terminal";
    close(fd_);
    fd_ = -1;
    return false;
  }
  // Raw both ways, and deaf to modem lines: a USB ACM gadget has no carrier
  // to wait for.
  termios raw = saved_;
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&raw, B115200);
  cfsetospeed(&raw, B115200);
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
    error = "raw mode on " + path + ": " + std::strerror(errno);
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

void TtyRoute::Finish() {
  // What is still queued for the host has not been read by it yet.
  Deadline limit = DeadlineIn(DRAIN_LIMIT_SECONDS);
  int emptyChecks = 0;
  while (fd_ >= 0 && emptyChecks < 2 && !Expired(limit) && !StopRequested()) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0) break;
    emptyChecks = queued == 0 ? emptyChecks + 1 : 0;
    Pause(0.02, limit);
  }
  HangUp();
}

void TtyRoute::HangUp() {
  if (fd_ < 0) return;
  tcsetattr(fd_, TCSANOW, &saved_);
  close(fd_);
  fd_ = -1;
}
