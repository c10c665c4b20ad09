#include "platform/posix/udev_rule.h"

#include <cctype>
#include <cstdio>

namespace {

// Where udev matches and assigns nothing but the characters themselves.
bool LiteralInUdev(char c) {
  if (isalnum(static_cast<unsigned char>(c)) != 0) return true;
  for (const char* safe = "-_.+:/@#=,~ "; *safe != '\0'; ++safe) {
    if (c == *safe) return true;
  }
  return false;
}

std::string UdevValue(const std::string& text) {
  std::string value;
  for (char c : text) value += LiteralInUdev(c) ? c : '?';
  return value;
}

// ATTR matches the device itself, ATTRS one of its ancestors.
std::string IdMatch(const std::string& key, const UsbDeviceId& id) {
  std::string match = key + "{idVendor}==\"" + UsbIdHex(id.vendor) + "\", " + key +
                      "{idProduct}==\"" + UsbIdHex(id.product) + "\", ";
  if (!id.serial.empty()) match += key + "{serial}==\"" + UdevValue(id.serial) + "\", ";
  return match;
}

}  // namespace

std::string UdevRuleText(const UsbDeviceId& id) {
  // Both the USB device and its tty: the bulk route opens the first, the
  // serial route the second, and ModemManager looks at either.
  const std::string access =
      "ENV{ID_MM_DEVICE_IGNORE}=\"1\", TAG+=\"uaccess\", GROUP=\"plugdev\", MODE=\"0660\"\n";
  std::string device = UsbDeviceIdText(UsbDeviceId{id.vendor, id.product, std::string()});
  if (!id.serial.empty()) device += " (serial " + UdevValue(id.serial) + ")";
  std::string text;
  text += "# orlix-flash: lets the user at the seat open the Kestrel phone " + device + ",\n";
  text += "# its serial port and its USB device (the bulk route), without root; members of\n";
  text += "# plugdev may too. ModemManager leaves the phone alone.\n";
  text += "# Install: save as " + std::string(UDEV_RULE_FILE) + " (a name that sorts\n";
  text += "# before 73-seat-late.rules), then run\n";
  text += "#   sudo udevadm control --reload\n";
  text += "#   sudo udevadm trigger\n";
  text += "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", " + IdMatch("ATTR", id) + access;
  text += "SUBSYSTEM==\"tty\", " + IdMatch("ATTRS", id) + access;
  return text;
}
