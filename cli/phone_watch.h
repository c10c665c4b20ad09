#pragma once
// The phones of a station as the system tells of them: arrivals and
// departures of USB devices with the ids asked for; on Linux beside the
// flash system's services.
#include <memory>
#include <string>
#include <vector>

#include "cli/flash_options.h"
#include "platform/usb_device_id.h"

struct WatchedPhone {
  NamedPhone named;    // how its installation opens it
  std::string device;  // what people read: its serial port or its usbfs node
  std::string usbId;   // VID:PID
  std::string serial;  // empty when it has none
  std::string portPath;
};

enum class WatchWait {
  CHANGED,  // arrivals or departures, the first call's phones present at the start
  QUIET,    // nothing for a while, or woken
  FAILED,   // devices can be heard no more; problem() says why
};

class PhoneWatch {
 public:
  virtual ~PhoneWatch() = default;
  virtual WatchWait Next(std::vector<WatchedPhone>& arrived,
                         std::vector<WatchedPhone>& departed) = 0;
  // Ends a Next in progress as QUIET, from any thread.
  virtual void Wake() = 0;
  virtual std::string problem() = 0;
};

#ifndef _WIN32
// Null, with the words, where devices cannot be heard.
std::unique_ptr<PhoneWatch> MakePhoneWatch(const std::vector<UsbDeviceId>& ids,
                                           std::string& problem);
#endif
