#include "platform/usb_device_id.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t ID_DIGITS = 4;
const char ID_EXAMPLE[] = "expected VID:PID or VID:PID:SERIAL in hex, such as 1234:abcd";

bool ParseIdPart(const std::string& part, const char* what, uint16_t& value, std::string& problem) {
  const bool hexDigits = std::all_of(part.begin(), part.end(), [](char c) {
    return isxdigit(static_cast<unsigned char>(c)) != 0;
  });
  if (part.empty()) {
    problem = std::string(what) + " is missing";
  } else if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    problem = std::string(what) + " " + part + " is written without 0x";
  } else if (!hexDigits) {
    problem = std::string(what) + " " + part + " is not a hex number";
  } else if (part.size() > ID_DIGITS) {
    problem = std::string(what) + " " + part + " has more than 4 hex digits";
  } else {
    value = static_cast<uint16_t>(strtoul(part.c_str(), nullptr, 16));
    return true;
  }
  return false;
}

}  // namespace

bool ParseUsbDeviceId(const std::string& text, UsbDeviceId& id, std::string& problem) {
  const size_t first = text.find(':');
  if (first == std::string::npos) {
    problem = "'" + text + "': " + ID_EXAMPLE;
    return false;
  }
  const size_t second = text.find(':', first + 1);
  UsbDeviceId parsed;
  std::string why;
  if (ParseIdPart(text.substr(0, first), "VID", parsed.vendor, why) &&
      ParseIdPart(text.substr(first + 1, second - (first + 1)), "PID", parsed.product, why)) {
    if (second != std::string::npos) parsed.serial = text.substr(second + 1);
    if (second != std::string::npos && parsed.serial.empty()) {
      why = "the serial after the second colon is empty";
    }
    for (char c : parsed.serial) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        why = "the serial holds a control character";
        break;
      }
    }
  }
  if (!why.empty()) {
    problem = "'" + text + "': " + why + "; " + ID_EXAMPLE;
    return false;
  }
  id = parsed;
  return true;
}

std::string UsbDeviceIdText(const UsbDeviceId& id) {
  std::string text = UsbIdHex(id.vendor) + ":" + UsbIdHex(id.product);
  if (!id.serial.empty()) text += ":" + id.serial;
  return text;
}

std::string UsbIdHex(unsigned value) {
  char text[8];
  snprintf(text, sizeof text, "%04x", value & 0xffff);
  return text;
}
