#pragma once
// Devices coming and going as the system tells it, not by looking again and
// again: udev's events once its rules are applied (so the node's permissions
// are in place) where its daemon runs, else the kernel's own uevents (a
// system without udev, such as a small test guest). Only the tty and usb
// subsystems are heard.
#include <cstdint>
#include <memory>
#include <string>

enum class DeviceAction { ADD, REMOVE, OTHER };

struct DeviceEvent {
  DeviceAction action = DeviceAction::OTHER;
  std::string subsystem;  // "tty" or "usb"
  std::string devPath;    // below sysfs: /devices/...
};

enum class DeviceWait {
  EVENT,   // the event is filled in
  QUIET,   // the time passed, or Wake was called
  FAILED,  // the source can be heard no more; problem() says why
};

class DeviceEvents {
 public:
  virtual ~DeviceEvents() = default;
  // The next event, waiting at most timeoutMs.
  virtual DeviceWait Next(DeviceEvent& event, uint32_t timeoutMs) = 0;
  // Ends a Next in progress (or the next one) as QUIET, from any thread.
  virtual void Wake() = 0;
  virtual const std::string& problem() const = 0;
};

// Null, with the system's words, when neither source can be opened.
std::unique_ptr<DeviceEvents> ListenToDevices(std::string& problem);

// One kernel uevent message ("add@/devices/...", then KEY=VALUE fields, each
// ending in a zero byte); false for a message that is not one, or of another
// subsystem than tty and usb.
bool ParseKernelEvent(const char* message, size_t length, DeviceEvent& event);
