/*
 * Sorts the refusals met while opening a serial device into kinds, words them for the user, and
 * tells whether a path leads to a terminal the program itself is using. Open of the serial
 * transport asks IsOwnTerminal first, before it changes any settings. On a refusal it takes the
 * kind from PortProblemOfError or names one itself, and PortProblemFor joins path and reason.
 */
#include "platform/posix/port_problem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// /dev/tty: the controlling terminal of whoever opens it.
constexpr unsigned TTY_MAJOR_NUMBER = 5;
constexpr unsigned TTY_MINOR_NUMBER = 0;

// Compares st_rdev, the number of the device a node stands for, so two different paths to one
// terminal match. A closed or redirected descriptor fails isatty and matches nothing.
bool SameTerminal(const struct stat& device, int descriptor) {
  struct stat other;
  return isatty(descriptor) != 0 && fstat(descriptor, &other) == 0 && S_ISCHR(other.st_mode) &&
         other.st_rdev == device.st_rdev;
}

}  // namespace

PortProblemKind PortProblemOfError(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return PortProblemKind::NOT_THERE_YET;
    case EACCES:
    case EPERM:
    case EROFS:
      return PortProblemKind::NO_PERMISSION;
    case EBUSY:
    case EWOULDBLOCK:
      return PortProblemKind::BUSY;
    case ENOTTY:
    case EINVAL:
      return PortProblemKind::NOT_A_TERMINAL;
    case EISDIR:
      return PortProblemKind::FOLDER;
    default:
      return PortProblemKind::OTHER;
  }
}

PortProblem PortProblemFor(const std::string& path, PortProblemKind kind, int error) {
  PortProblem problem;
  problem.kind = kind;
  switch (kind) {
    case PortProblemKind::NOT_A_TERMINAL:
      problem.text = path + ": not a serial device (" + strerror(error) + ")";
      break;
    case PortProblemKind::BUSY:
      problem.text = path + ": held by another program (" + strerror(error) + ")";
      break;
    case PortProblemKind::FOLDER:
      problem.text = path + ": is a folder, not a serial device";
      break;
    // The error is left out here: the caller passes 0, which strerror would word as a success.
    case PortProblemKind::OWN_TERMINAL:
      problem.text = path + ": is the terminal orlix-flash runs in, not the phone";
      break;
    default:
      problem.text = path + ": " + strerror(error);
      break;
  }
  return problem;
}

bool IsOwnTerminal(const std::string& path) {
  struct stat device;
  if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return false;
  // /dev/tty has a device number of its own, so comparing it with the number of the terminal
  // behind standard input would not match.
  if (major(device.st_rdev) == TTY_MAJOR_NUMBER && minor(device.st_rdev) == TTY_MINOR_NUMBER) {
    return true;
  }
  for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (SameTerminal(device, descriptor)) return true;
  }
  const int controlling = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (controlling < 0) return false;
  const bool same = SameTerminal(device, controlling);
  close(controlling);
  return same;
}
