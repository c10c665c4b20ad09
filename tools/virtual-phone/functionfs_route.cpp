#include "tools/virtual-phone/functionfs_route.h"

#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "tools/virtual-phone/link_io.h"

namespace {

constexpr double DRAIN_LIMIT_SECONDS = 5.0;
const char INTERFACE_NAME[] = "Kestrel boot loader";

// Wakes a thread out of a blocking FunctionFS call: the call fails with EINTR.
constexpr int WAKE_SIGNAL = SIGUSR1;
void OnWake(int) {}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteWhole(int fd, const std::vector<uint8_t>& bytes) {
  ssize_t n = write(fd, bytes.data(), bytes.size());
  return n == static_cast<ssize_t>(bytes.size());
}

// Blocking writes to a socket or an endpoint; false when the peer is gone or
// a stop woke the thread.
bool WriteAllBlocking(int fd, const uint8_t* data, size_t length, bool socket) {
  while (length > 0) {
    ssize_t n = socket ? send(fd, data, length, MSG_NOSIGNAL) : write(fd, data, length);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool FunctionFsRoute::Open(const std::string& dir, std::string& error) {
  ep0_ = open((dir + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0_ < 0) {
    error = Errno("cannot open " + dir + "/ep0 (a mounted FunctionFS instance, not in use?)");
    return false;
  }
  if (!WriteWhole(ep0_, FunctionFsDescriptors())) {
    error = Errno("FunctionFS refused the descriptors at " + dir + "/ep0");
    return false;
  }
  if (!WriteWhole(ep0_, FunctionFsStrings(INTERFACE_NAME))) {
    error = Errno("FunctionFS refused the strings at " + dir + "/ep0");
    return false;
  }
  // ep1 and ep2 exist once the descriptors are in, named in their order.
  in_ = open((dir + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
  out_ = open((dir + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
  if (in_ < 0 || out_ < 0) {
    error = Errno("cannot open the endpoints in " + dir);
    return false;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || !SetNonBlocking(pair[0])) {
    error = Errno("socketpair");
    return false;
  }
  phoneSide_ = pair[0];
  relaySide_ = pair[1];

  struct sigaction wake = {};
  wake.sa_handler = OnWake;
  sigemptyset(&wake.sa_mask);
  sigaction(WAKE_SIGNAL, &wake, nullptr);
  running_ = 3;
  threads_.emplace_back([this] { ServeControl(); });
  threads_.emplace_back([this] { ServeHostToPhone(); });
  threads_.emplace_back([this] { ServePhoneToHost(); });
  return true;
}

std::vector<std::string> FunctionFsRoute::StartNotes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> notes;
  for (uint16_t state : controls_.lineStates) {
    notes.push_back("installer: SET_CONTROL_LINE_STATE " + std::to_string(state));
  }
  for (const std::string& request : controls_.refusedRequests) {
    notes.push_back("installer: control request " + request + " (refused)");
  }
  return notes;
}

std::string FunctionFsRoute::StartProblem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return earlyData_;
}

ControlRecord FunctionFsRoute::Controls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controls_;
}

bool FunctionFsRoute::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

bool FunctionFsRoute::AwaitEnabled() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return enabled_ || stopping_; });
  return !stopping_;
}

void FunctionFsRoute::Disconnect() {
  // Both directions end: the boot loader reads the end of the stream and its
  // writes fail, as on a pseudo-terminal whose other side closed.
  shutdown(relaySide_, SHUT_RDWR);
}

void FunctionFsRoute::ServeControl() {
  for (;;) {
    usb_functionfs_event events[4];
    ssize_t n = read(ep0_, events, sizeof events);
    if (n < 0 && errno == EINTR && !Stopping()) continue;
    if (n <= 0) break;
    for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i) {
      const usb_functionfs_event& event = events[i];
      if (event.type == FUNCTIONFS_ENABLE) {
        std::lock_guard<std::mutex> lock(mutex_);
        enabled_ = true;
        changed_.notify_all();
      } else if (event.type == FUNCTIONFS_DISABLE || event.type == FUNCTIONFS_UNBIND) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (enabled_) Disconnect();
      } else if (event.type == FUNCTIONFS_SETUP) {
        uint8_t setup[8];
        std::memcpy(setup, &event.u.setup, sizeof setup);
        bool acknowledged = false;
        {
          // Noted before the host learns of the answer, so that data it sends
          // after its request finds the request here.
          std::lock_guard<std::mutex> lock(mutex_);
          acknowledged = TakeSetup(setup, controls_);
        }
        // The status stage is I/O in the request's direction, a stall is I/O
        // in the other one (and fails by design).
        bool toHost = (setup[0] & USB_DIR_IN) != 0;
        ssize_t answered =
            acknowledged != toHost ? read(ep0_, nullptr, 0) : write(ep0_, nullptr, 0);
        static_cast<void>(answered);
      }
    }
  }
  --running_;
}

void FunctionFsRoute::ServeHostToPhone() {
  if (AwaitEnabled()) {
    // A read ends only with the length asked for or a short packet: one
    // packet at a time never waits for bytes the host did not send.
    // Without the descriptor of the speed in use, high speed's size.
    usb_endpoint_descriptor endpoint = {};
    size_t packet = 512;
    if (ioctl(out_, FUNCTIONFS_ENDPOINT_DESC, &endpoint) == 0 &&
        (le16toh(endpoint.wMaxPacketSize) & 0x7FF) != 0) {
      packet = le16toh(endpoint.wMaxPacketSize) & 0x7FF;
    }
    std::vector<uint8_t> buffer(packet);
    for (;;) {
      ssize_t n = read(out_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR && !Stopping()) continue;
      if (n < 0) {
        if (!Stopping()) Disconnect();
        break;
      }
      if (n == 0) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!dataSeen_) earlyData_ = DataTooEarly(controls_);
        dataSeen_ = true;
      }
      if (!WriteAllBlocking(relaySide_, buffer.data(), static_cast<size_t>(n), true)) break;
    }
  }
  --running_;
}

void FunctionFsRoute::ServePhoneToHost() {
  if (AwaitEnabled()) {
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      pollfd p = {relaySide_, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) {
        if (errno == EINTR && !Stopping()) continue;
        break;
      }
      sending_ = true;
      ssize_t n = recv(relaySide_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        sending_ = false;
        continue;
      }
      // Each piece the boot loader wrote leaves as one transfer, so markers
      // written apart arrive apart.
      bool sent = n > 0 && WriteAllBlocking(in_, buffer.data(), static_cast<size_t>(n), false);
      sending_ = false;
      if (!sent) {
        if (n > 0 && !Stopping()) Disconnect();
        break;
      }
    }
  }
  --running_;
}

void FunctionFsRoute::Finish() {
  // Unread bytes in the socket first, then the piece in flight: the boot
  // loader writes nothing more, so both at zero means the host has it all.
  Deadline limit = DeadlineIn(DRAIN_LIMIT_SECONDS);
  while (relaySide_ >= 0 && !Expired(limit) && !StopRequested()) {
    int unread = 0;
    if (ioctl(relaySide_, FIONREAD, &unread) != 0) break;
    if (unread == 0 && !sending_) break;
    Pause(0.01, limit);
  }
  HangUp();
}

void FunctionFsRoute::HangUp() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (phoneSide_ >= 0) close(phoneSide_);
  phoneSide_ = -1;
  // A thread can be about to block when the first wake comes; wake until all
  // have seen the stop.
  while (running_ > 0) {
    for (std::thread& t : threads_) pthread_kill(t.native_handle(), WAKE_SIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  for (int* fd : {&in_, &out_, &relaySide_, &ep0_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}
