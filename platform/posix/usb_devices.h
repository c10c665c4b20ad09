#pragma once
// The USB devices of a Linux system that could be the phone, as sysfs shows
// them, without opening any: its serial ports and its vendor interfaces with
// one bulk pipe each way. The roots let tests describe a system of their own.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb_device_id.h"

enum class UsbRoute {
  SERIAL,  // a ttyACM or ttyUSB port
  BULK,    // a vendor interface, opened through usbfs
};

// Which USB device a candidate belongs to, as sysfs shows it: what the bulk
// route opens (bus and address) and what people and udev rules name it by.
struct UsbDeviceIdentity {
  unsigned bus = 0;      // busnum; 0 when unreadable
  unsigned address = 0;  // devnum; 0 when unreadable
  std::string portPath;  // the kernel's name of the device by its ports: "1-1.2"
  std::string vendor;    // idVendor as 4 lower-case hex digits; empty when unreadable
  std::string product;   // idProduct, likewise
  std::string serial;    // the device's serial string; empty when it has none
};

// The path with every link resolved; empty when it does not exist.
std::string ResolvedPath(const std::string& path);

// "1234:abcd" or "1234:abcd:SERIAL", as --usb-id takes it.
std::string UsbIdentityIdText(const UsbDeviceIdentity& device);

struct UsbCandidate {
  UsbRoute route = UsbRoute::SERIAL;
  std::string path;      // what is opened: /dev/ttyACM0, /dev/bus/usb/001/003
  std::string byIdPath;  // the /dev/serial/by-id link to a serial port; empty when none
  // The tty's or the interface's folder in sysfs with every link resolved.
  std::string sysfsPath;
  UsbDeviceIdentity device;
  std::string productName;
  std::string manufacturer;
  int interfaceNumber = -1;  // bInterfaceNumber; -1 when unreadable
  std::string driver;        // the interface's kernel driver; empty when none is bound
};

// Every candidate, serial ports first, each route sorted by path: ttyUSB* and
// ttyACM* whose sysRoot/class/tty/NAME/device lies below a device of the usb
// subsystem, and every interface in sysRoot/bus/usb/devices of class ff whose
// endpoints are exactly one bulk IN and one bulk OUT.
std::vector<UsbCandidate> UsbCandidates(const std::string& sysRoot = "/sys",
                                        const std::string& devRoot = "/dev");

// The candidates of after that before lacks, in after's order. A candidate is
// the same while its sysfs folder, its device number and its serial are: a
// device unplugged and plugged in again gets a new number, so it appeared.
std::vector<UsbCandidate> AppearedBetween(const std::vector<UsbCandidate>& before,
                                          const std::vector<UsbCandidate>& after);

// Same vendor and product, and the serial where id has one.
bool CandidateMatches(const UsbCandidate& candidate, const UsbDeviceId& id);
std::vector<UsbCandidate> CandidatesMatching(const std::vector<UsbCandidate>& candidates,
                                             const UsbDeviceId& id);
