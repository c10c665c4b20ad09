#include "platform/posix/device_events.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Where udev's daemon keeps its control socket while it runs.
constexpr char UDEV_RUNNING_MARK[] = "/run/udev/control";
// The kernel's own multicast group of uevents (udev re-sends on group 2).
constexpr uint32_t KERNEL_EVENT_GROUP = 1;
constexpr size_t EVENT_BUFFER_SIZE = 8192;

bool HeardSubsystem(const std::string& subsystem) {
  return subsystem == "tty" || subsystem == "usb";
}

DeviceAction ActionOf(const std::string& word) {
  if (word == "add") return DeviceAction::ADD;
  if (word == "remove") return DeviceAction::REMOVE;
  return DeviceAction::OTHER;
}

std::string SystemWords(const char* what) { return std::string(what) + ": " + strerror(errno); }

// A self-pipe that Wake writes to, polled beside the source.
class Waker {
 public:
  bool Open(std::string& problem) {
    if (pipe2(ends_, O_CLOEXEC | O_NONBLOCK) == 0) return true;
    problem = SystemWords("cannot make the pipe that ends a wait for devices");
    ends_[0] = ends_[1] = -1;
    return false;
  }
  ~Waker() {
    for (int end : ends_) {
      if (end >= 0) close(end);
    }
  }
  void Wake() {
    const char one = 1;
    // A full pipe already holds a wake-up.
    if (write(ends_[1], &one, 1) < 0) return;
  }
  int readEnd() const { return ends_[0]; }
  void Drain() {
    char bytes[64];
    while (read(ends_[0], bytes, sizeof bytes) > 0) {
    }
  }

 private:
  int ends_[2] = {-1, -1};
};

// QUIET on time-out or wake, EVENT when source is readable.
DeviceWait WaitFor(int source, Waker& waker, uint32_t timeoutMs, std::string& problem) {
  pollfd watched[2] = {{source, POLLIN, 0}, {waker.readEnd(), POLLIN, 0}};
  const int ready = poll(watched, 2, static_cast<int>(timeoutMs));
  if (ready < 0) {
    if (errno == EINTR) return DeviceWait::QUIET;
    problem = SystemWords("cannot wait for device events");
    return DeviceWait::FAILED;
  }
  if ((watched[1].revents & POLLIN) != 0) {
    waker.Drain();
    return DeviceWait::QUIET;
  }
  if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    problem = "the source of device events closed";
    return DeviceWait::FAILED;
  }
  return (watched[0].revents & POLLIN) != 0 ? DeviceWait::EVENT : DeviceWait::QUIET;
}

class KernelEvents final : public DeviceEvents {
 public:
  bool Open(std::string& problem) {
    if (!waker_.Open(problem)) return false;
    socket_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (socket_ < 0) {
      problem = SystemWords("cannot listen to the kernel's device events");
      return false;
    }
    sockaddr_nl address = {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = KERNEL_EVENT_GROUP;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      problem = SystemWords("cannot listen to the kernel's device events");
      return false;
    }
    return true;
  }
  ~KernelEvents() override {
    if (socket_ >= 0) close(socket_);
  }

  DeviceWait Next(DeviceEvent& event, uint32_t timeoutMs) override {
    for (;;) {
      const DeviceWait wait = WaitFor(socket_, waker_, timeoutMs, problem_);
      if (wait != DeviceWait::EVENT) return wait;
      std::vector<char> message(EVENT_BUFFER_SIZE);
      sockaddr_nl sender = {};
      iovec piece = {message.data(), message.size()};
      msghdr header = {};
      header.msg_name = &sender;
      header.msg_namelen = sizeof sender;
      header.msg_iov = &piece;
      header.msg_iovlen = 1;
      const ssize_t length = recvmsg(socket_, &header, 0);
      if (length < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        // The kernel dropped events we were too slow for: the caller looks
        // again at what is there, as after any event.
        if (errno == ENOBUFS) {
          event = DeviceEvent{};
          return DeviceWait::EVENT;
        }
        problem_ = SystemWords("cannot read the kernel's device events");
        return DeviceWait::FAILED;
      }
      // Only the kernel's own words count, never another process's.
      if (sender.nl_pid != 0) continue;
      if (ParseKernelEvent(message.data(), static_cast<size_t>(length), event)) {
        return DeviceWait::EVENT;
      }
    }
  }
  void Wake() override { waker_.Wake(); }
  const std::string& problem() const override { return problem_; }

 private:
  int socket_ = -1;
  Waker waker_;
  std::string problem_;
};

class UdevEvents final : public DeviceEvents {
 public:
  bool Open(std::string& problem) {
    if (!waker_.Open(problem)) return false;
    udev_ = udev_new();
    if (udev_ != nullptr) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
      problem = SystemWords("cannot listen to udev's device events");
      return false;
    }
    return true;
  }
  ~UdevEvents() override {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
  }

  DeviceWait Next(DeviceEvent& event, uint32_t timeoutMs) override {
    for (;;) {
      const DeviceWait wait = WaitFor(udev_monitor_get_fd(monitor_), waker_, timeoutMs, problem_);
      if (wait != DeviceWait::EVENT) return wait;
      udev_device* device = udev_monitor_receive_device(monitor_);
      if (device == nullptr) continue;
      const char* action = udev_device_get_action(device);
      const char* subsystem = udev_device_get_subsystem(device);
      const char* devPath = udev_device_get_devpath(device);
      event.action = ActionOf(action != nullptr ? action : "");
      event.subsystem = subsystem != nullptr ? subsystem : "";
      event.devPath = devPath != nullptr ? devPath : "";
      udev_device_unref(device);
      if (HeardSubsystem(event.subsystem)) return DeviceWait::EVENT;
    }
  }
  void Wake() override { waker_.Wake(); }
  const std::string& problem() const override { return problem_; }

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  Waker waker_;
  std::string problem_;
};

}  // namespace

std::unique_ptr<DeviceEvents> ListenToDevices(std::string& problem) {
  if (access(UDEV_RUNNING_MARK, F_OK) == 0) {
    std::unique_ptr<UdevEvents> events(new UdevEvents);
    if (events->Open(problem)) return events;
    return nullptr;
  }
  std::unique_ptr<KernelEvents> events(new KernelEvents);
  if (events->Open(problem)) return events;
  return nullptr;
}

bool ParseKernelEvent(const char* message, size_t length, DeviceEvent& event) {
  const std::string whole(message, length);
  const size_t headerEnd = whole.find('\0');
  if (headerEnd == std::string::npos || whole.find('@') >= headerEnd) return false;
  DeviceEvent parsed;
  for (size_t at = headerEnd + 1; at < whole.size();) {
    size_t end = whole.find('\0', at);
    if (end == std::string::npos) end = whole.size();
    const std::string field = whole.substr(at, end - at);
    const size_t equals = field.find('=');
    if (equals != std::string::npos) {
      const std::string key = field.substr(0, equals);
      const std::string value = field.substr(equals + 1);
      if (key == "ACTION") parsed.action = ActionOf(value);
      if (key == "SUBSYSTEM") parsed.subsystem = value;
      if (key == "DEVPATH") parsed.devPath = value;
    }
    at = end + 1;
  }
  if (!HeardSubsystem(parsed.subsystem) || parsed.devPath.empty()) return false;
  event = parsed;
  return true;
}
