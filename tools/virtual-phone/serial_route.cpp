/*
 * Makes a pseudo-terminal in raw mode and presents its slave through a symbolic link.
 * CreateInPrefix and CreateAt both run OpenTerminal before Link, because the link points to the
 * slave path, which OpenTerminal stores only after all its steps have worked. A failed step
 * returns false with error set and leaves the open descriptors to HangUp, which the destructor
 * calls after RemoveLink.
 */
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
  // readlink writes no terminating zero, so one byte is kept free for it.
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n < 0) return "";
  target[n] = 0;
  return target;
}

bool IsStaleLink(const std::string& path) {
  struct stat st;
  // lstat examines the link itself; stat would follow it and fail on one whose target is gone.
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  std::string target = ReadLinkText(path);
  return target.rfind("/dev/pts/", 0) == 0 && access(target.c_str(), F_OK) != 0;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

SerialRoute::~SerialRoute() {
  RemoveLink();
  HangUp();
}

bool SerialRoute::CreateInPrefix(const std::string& prefix, int number, std::string& error) {
  std::string dosdevices = prefix + "/dosdevices";
  struct stat st;
  if (stat(dosdevices.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dosdevices + " is not a folder: is " + prefix + " a Wine prefix?";
    return false;
  }
  char name[16];
  // Number 5 gives wceusbsh005.
  std::snprintf(name, sizeof name, "wceusbsh0%02d", number);
  char device[32];
  std::snprintf(device, sizeof device, "\\\\.\\WCEUSBSH0%02d", number);
  if (!OpenTerminal(error) || !Link(dosdevices + "/" + name, "another number", error)) {
    return false;
  }
  deviceName_ = device;
  return true;
}

bool SerialRoute::CreateAt(const std::string& linkPath, std::string& error) {
  return OpenTerminal(error) && Link(linkPath, "another path", error);
}

bool SerialRoute::OpenTerminal(std::string& error) {
  // O_NOCTTY keeps the terminal from becoming the phone's controlling terminal, and O_CLOEXEC
  // keeps the descriptor out of programs the phone starts.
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
  slavePath_ = slaveName;
  return true;
}

// symlink() never replaces anything, so whatever is at the path stays as it
// is; only a link that a killed phone left, naming a pseudo-terminal that is
// gone, is removed and made anew.
bool SerialRoute::Link(const std::string& path, const char* instead, std::string& error) {
  bool made = symlink(slavePath_.c_str(), path.c_str()) == 0;
  if (!made && errno == EEXIST) {
    if (!IsStaleLink(path)) {
      error = path + " already exists and is not a link a phone left; choose " + instead +
              " or remove it";
      return false;
    }
    // ENOENT means the link went away by itself in the meantime, which serves as well.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      error = Errno(("cannot remove the stale link " + path).c_str());
      return false;
    }
    // If something else took the path since, this fails and is reported; nothing is replaced.
    made = symlink(slavePath_.c_str(), path.c_str()) == 0;
  }
  if (!made) {
    error = Errno(("symlink " + path).c_str());
    return false;
  }
  linkPath_ = path;
  return true;
}

void SerialRoute::RemoveLink() {
  if (linkPath_.empty()) return;
  // The path may have come to name something else since, and then it is left alone.
  if (ReadLinkText(linkPath_) == slavePath_) unlink(linkPath_.c_str());
  linkPath_.clear();
}

void SerialRoute::Finish() {
  // The descriptor held here shares the slave's input queue with the
  // installer: once that queue is empty the installer has read everything.
  Deadline limit = DeadlineIn(DRAIN_LIMIT_SECONDS);
  int emptyChecks = 0;
  // Two empty readings in a row are needed, 0.02 s apart: counts of 5, 0, 3, 0, 0 end the wait at
  // the fifth. The time limit and a stop request end it sooner.
  while (slave_ >= 0 && emptyChecks < 2 && !Expired(limit) && !StopRequested()) {
    int queued = 0;
    if (ioctl(slave_, FIONREAD, &queued) != 0) break;
    emptyChecks = queued == 0 ? emptyChecks + 1 : 0;
    Pause(0.02, limit);
  }
  HangUp();
}

void SerialRoute::HangUp() {
  // Setting both to -1 afterwards lets Finish, HangUp and the destructor follow one another
  // without closing a descriptor twice.
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = -1;
  slave_ = -1;
}
