#pragma once
// A udev rules file that lets the user at the seat open the phone without
// root, through its serial port and through usbfs for the bulk route, and
// keeps ModemManager from probing it.
#include <string>

#include "platform/posix/usb_devices.h"

// Where the file goes: it must sort before 73-seat-late.rules, which turns
// the uaccess tag into the seat user's access.
constexpr char UDEV_RULE_FILE[] = "/etc/udev/rules.d/70-orlix-kestrel.rules";

// The whole file for the device id names, its installation in comments at the
// top. A serial's characters that udev would read as a pattern, a quote or a
// substitution match as any one character ('?').
std::string UdevRuleText(const UsbDeviceId& id);
