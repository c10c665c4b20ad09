#include "platform/posix/termios_serial_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/clock_posix.h"
#include "platform/posix/descriptor_write.h"

namespace {

// As the Windows serial transport, the total ends an idle read. Unlike it, a
// read with bytes waits for no interval after the last: the engine's ring puts
// pieces together, and every answer would otherwise wait out the interval.
constexpr uint32_t READ_TOTAL_MS = 50;
// How long a USB serial device that hung up is given to be gone.
constexpr uint32_t DEPARTURE_MS = 1000;
constexpr uint32_t DEPARTURE_POLL_MS = 50;

// Raw 115200 8N1 without flow control. A pseudo-terminal takes these too;
// only its modem lines are missing. errno tells why it failed.
bool Configure(int device, const termios& saved) {
  termios settings = saved;
  cfmakeraw(&settings);
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  cfsetispeed(&settings, B115200);
  cfsetospeed(&settings, B115200);
  if (tcsetattr(device, TCSANOW, &settings) != 0) return false;
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(device, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) return false;
  // Whatever the device held from before belongs to no answer of this link.
  tcflush(device, TCIOFLUSH);
  return true;
}

}  // namespace

bool TermiosSerialTransport::Fail(PortProblemKind kind, int error) {
  problem_ = PortProblemFor(path_, kind, error);
  return false;
}

bool TermiosSerialTransport::Open() {
  Close();
  problem_ = PortProblem{};
  cancel_.Clear();
  SetTransferProblem(std::string());
  // Before anything is written to it: a terminal of the user's own would be
  // put into raw mode and sent the start marker.
  if (IsOwnTerminal(path_)) return Fail(PortProblemKind::OWN_TERMINAL, 0);
  const int device = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (device < 0) return Fail(PortProblemOfError(errno), errno);
  struct stat status = {};
  if (fstat(device, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(device);
    return Fail(PortProblemKind::FOLDER, EISDIR);
  }
  termios saved;
  if (tcgetattr(device, &saved) != 0) {
    const int error = errno;
    close(device);
    return Fail(PortProblemKind::NOT_A_TERMINAL, error);
  }
  // The lock first: only its holder may set or clear the exclusive mode, which
  // does not bind a process with CAP_SYS_ADMIN.
  if (flock(device, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(device);
    return Fail(PortProblemKind::BUSY, error);
  }
  ioctl(device, TIOCEXCL);
  if (!Configure(device, saved)) {
    const int error = errno;
    tcsetattr(device, TCSANOW, &saved);
    ioctl(device, TIOCNXCL);
    close(device);
    return Fail(PortProblemOfError(error), error);
  }
  {
    std::lock_guard<std::mutex> hold(settingsLock_);
    saved_ = saved;
    device_ = device;
    openedDevice_ = status.st_rdev;
  }
  // Raw already, so that nothing the device sends meanwhile is echoed back.
  if (settleMs_ == 0) return true;
  PosixClock().Sleep(settleMs_);
  // A device that left meanwhile leaves a descriptor that still looks open.
  struct stat now;
  if (stat(path_.c_str(), &now) != 0 || now.st_rdev != status.st_rdev) {
    Close();
    problem_.kind = PortProblemKind::NOT_THERE_YET;
    problem_.text = path_ + ": went away while it settled";
    return false;
  }
  tcflush(device, TCIFLUSH);
  return true;
}

void TermiosSerialTransport::RestoreSettings() {
  std::lock_guard<std::mutex> hold(settingsLock_);
  if (device_ >= 0) tcsetattr(device_, TCSANOW, &saved_);
}

bool TermiosSerialTransport::SetLineState(uint16_t state) {
  if (device_ < 0) return false;
  const int all = TIOCM_DTR | TIOCM_RTS;
  int on = ((state & 1) != 0 ? TIOCM_DTR : 0) | ((state & 2) != 0 ? TIOCM_RTS : 0);
  int off = all & ~on;
  if (on != 0 && ioctl(device_, TIOCMBIS, &on) != 0) return false;
  if (off != 0 && ioctl(device_, TIOCMBIC, &off) != 0) return false;
  return true;
}

void TermiosSerialTransport::Close() {
  std::lock_guard<std::mutex> hold(settingsLock_);
  if (device_ < 0) return;
  // The device keeps its settings after the last close: put back its own.
  tcsetattr(device_, TCSANOW, &saved_);
  // A pseudo-terminal keeps the exclusive mode while its other side is open.
  ioctl(device_, TIOCNXCL);
  close(device_);
  device_ = -1;
}

void TermiosSerialTransport::SetTransferProblem(const std::string& text) {
  std::lock_guard<std::mutex> hold(problemLock_);
  transferProblem_ = text;
}

std::string TermiosSerialTransport::ProblemText() {
  std::lock_guard<std::mutex> hold(problemLock_);
  return transferProblem_;
}

std::string TermiosSerialTransport::EndWords(const char* what, const std::string& words) const {
  // A USB serial device hangs up before the system has removed its node; it
  // is given a moment to be gone. A pseudo-terminal's node goes at once.
  PosixClock clock;
  const uint32_t start = clock.NowMs();
  for (;;) {
    struct stat now;
    if (stat(path_.c_str(), &now) != 0 || now.st_rdev != openedDevice_) {
      return "the phone's serial device " + path_ + " went away: " + words;
    }
    if (settleMs_ == 0 || clock.NowMs() - start >= DEPARTURE_MS) break;
    clock.Sleep(DEPARTURE_POLL_MS);
  }
  return path_ + ": " + what + " failed: " + words;
}

bool TermiosSerialTransport::Read(uint8_t* buffer, uint32_t length, uint32_t& received) {
  received = 0;
  if (device_ < 0) return false;
  PosixClock clock;
  const uint32_t start = clock.NowMs();
  uint32_t count = 0;
  while (count < length && !cancel_.Fired()) {
    const ssize_t got = read(device_, buffer + count, length - count);
    if (got > 0) {
      count += static_cast<uint32_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // End of file is a hang-up: the pseudo-terminal's other side closed or
    // the device went away. Bytes that came before it are delivered first;
    // the next read meets the hang-up again.
    if (got == 0) {
      if (count == 0) SetTransferProblem(EndWords("reading", "hang-up"));
      break;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (count == 0) SetTransferProblem(EndWords("reading", ErrnoWords(errno)));
      break;
    }
    // Nothing more is waiting: what has arrived goes at once.
    const uint32_t elapsed = clock.NowMs() - start;
    if (count > 0 || elapsed >= READ_TOTAL_MS) {
      received = count;
      return true;
    }
    pollfd ready[2] = {{device_, POLLIN, 0}, {cancel_.descriptor(), POLLIN, 0}};
    const int outcome =
        poll(ready, cancel_.descriptor() < 0 ? 1 : 2, static_cast<int>(READ_TOTAL_MS - elapsed));
    if (outcome < 0 && errno == EINTR) continue;
    if (outcome < 0) {
      const std::string words = ErrnoWords(errno);  // before anything else can set it
      SetTransferProblem(path_ + ": waiting for bytes failed: " + words);
      break;
    }
    if (outcome == 0) {
      received = count;
      return true;
    }
    if ((ready[0].revents & POLLIN) == 0 && !cancel_.Fired()) {
      SetTransferProblem(
          EndWords("reading", (ready[0].revents & POLLHUP) != 0 ? "hang-up" : "device error"));
      break;
    }
  }
  received = count;
  return count > 0 || (length == 0 && !cancel_.Fired());
}

bool TermiosSerialTransport::Write(const uint8_t* buffer, uint32_t length) {
  std::string problem;
  if (WriteAllBytes(device_, DescriptorKind::DEVICE, buffer, length, WRITE_STALL_LIMIT_MS, cancel_,
                    problem)) {
    return true;
  }
  if (!problem.empty()) SetTransferProblem(EndWords("writing", problem));
  return false;
}
