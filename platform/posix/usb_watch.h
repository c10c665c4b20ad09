#pragma once
// The phones with the ids asked for as they are plugged in and out: the
// system's device events say when to look, sysfs says what is there. One
// USB device is one phone (its serial port over a bulk interface of its
// own); a phone is the same while it stays plugged in, and one plugged in
// again is new.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/device_events.h"
#include "platform/posix/usb_devices.h"

struct UsbPlug {
  UsbCandidate candidate;
  std::string identity;  // its serial number, else its port path
};

class UsbWatch {
 public:
  UsbWatch(DeviceEvents& events, std::vector<UsbDeviceId> ids, std::string sysRoot = "/sys",
           std::string devRoot = "/dev");

  // The first call looks at once (the phones present at the start); every
  // other waits for the system's next word on devices, at most timeoutMs,
  // and then looks. arrived: plugged in since the last look; departed: gone.
  // FAILED when device events can be heard no more.
  DeviceWait Next(std::vector<UsbPlug>& arrived, std::vector<UsbPlug>& departed,
                  uint32_t timeoutMs);
  // Ends a Next in progress as QUIET, from any thread.
  void Wake() { events_.Wake(); }

 private:
  std::map<std::string, UsbPlug> Look() const;

  DeviceEvents& events_;
  std::vector<UsbDeviceId> ids_;
  std::string sysRoot_;
  std::string devRoot_;
  bool looked_ = false;
  std::map<std::string, UsbPlug> present_;  // by identity and device number
};
