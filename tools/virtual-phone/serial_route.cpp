#include "tools/virtual-phone/serial_route.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tools/virtual-phone/link_io.h"

namespace {

constexpr double DRAIN_LIMIT_SECONDS = 5.0;

std::string ReadLinkText(const std::string& path) {
  char target[PATH_MAX];
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n < 0) return "";
  target[n] = 0;
  return target;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

SerialRoute::~SerialRoute() {
  RemoveLink();
  HangUp();
}

bool SerialRoute::Create(const std::string& prefix, int number, std::string& error) {
  std::string dosdevices = prefix + "/dosdevices";
  struct stat st;
  if (stat(dosdevices.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dosdevices + " is not a folder: is " + prefix + " a Wine prefix?";
    return false;
  }
  char name[16];
  std::snprintf(name, sizeof name, "wceusbsh0%02d", number);
  std::string path = dosdevices + "/" + name;
  char device[32];
  std::snprintf(device, sizeof device, "\\\\.\\WCEUSBSH0%02d", number);

  if (lstat(path.c_str(), &st) == 0) {
    // A link left by a phone that was killed names a pseudo-terminal that is gone.
    std::string old = ReadLinkText(path);
    if (!S_ISLNK(st.st_mode) || old.empty() || access(old.c_str(), F_OK) == 0) {
      error = path + " already exists; choose another number or remove it";
      return false;
    }
    if (unlink(path.c_str()) != 0) {
      error = Errno(("cannot remove the stale link " + path).c_str());
      return false;
    }
  }

  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    error = Errno("posix_openpt");
    return false;
  }
  char slaveName[PATH_MAX];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, slaveName, sizeof slaveName) != 0) {
    error = Errno("pseudo-terminal set-up");
    return false;
  }
  slave_ = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    error = Errno(("open " + std::string(slaveName)).c_str());
    return false;
  }
  // Raw both ways: no echo, no line editing, no CR/LF translation, no flow control.
  termios raw;
  if (tcgetattr(slave_, &raw) != 0) {
    error = Errno("tcgetattr");
    return false;
  }
  cfmakeraw(&raw);
  cfsetispeed(&raw, B115200);
  cfsetospeed(&raw, B115200);
  if (tcsetattr(slave_, TCSANOW, &raw) != 0 || !SetNonBlocking(master_)) {
    error = Errno("raw mode");
    return false;
  }
  if (symlink(slaveName, path.c_str()) != 0) {
    error = Errno(("symlink " + path).c_str());
    return false;
  }
  linkPath_ = path;
  slavePath_ = slaveName;
  deviceName_ = device;
  return true;
}

void SerialRoute::RemoveLink() {
  if (linkPath_.empty()) return;
  if (ReadLinkText(linkPath_) == slavePath_) unlink(linkPath_.c_str());
  linkPath_.clear();
}

void SerialRoute::Finish() {
  // The descriptor held here shares the slave's input queue with the
  // installer: once that queue is empty the installer has read everything.
  Deadline limit = DeadlineIn(DRAIN_LIMIT_SECONDS);
  int emptyChecks = 0;
  while (slave_ >= 0 && emptyChecks < 2 && !Expired(limit) && !StopRequested()) {
    int queued = 0;
    if (ioctl(slave_, FIONREAD, &queued) != 0) break;
    emptyChecks = queued == 0 ? emptyChecks + 1 : 0;
    Pause(0.02, limit);
  }
  HangUp();
}

void SerialRoute::HangUp() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = -1;
  slave_ = -1;
}
