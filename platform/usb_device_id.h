#pragma once
// A USB device as the user names it on any system: VID:PID or VID:PID:SERIAL.
#include <cstdint>
#include <string>

struct UsbDeviceId {
  uint16_t vendor = 0;
  uint16_t product = 0;
  std::string serial;  // empty: any serial
};

// VID and PID of 1 to 4 hex digits either case, a serial of printable
// characters (colons too); id is set only when the text is accepted, problem
// says why not otherwise.
bool ParseUsbDeviceId(const std::string& text, UsbDeviceId& id, std::string& problem);

// "1234:abcd" or "1234:abcd:SERIAL", hex in lower case.
std::string UsbDeviceIdText(const UsbDeviceId& id);

// A vendor or product id as 4 lower-case hex digits, as candidates hold them.
std::string UsbIdHex(unsigned value);
