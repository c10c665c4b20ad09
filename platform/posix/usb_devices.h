#pragma once
// The USB devices of a Linux system that could be the phone, as sysfs shows
// them, without opening any: its serial ports and its vendor interfaces with
// one bulk pipe each way. The roots let tests describe a system of their own.
#include <cstdint>
#include <string>
#include <vector>

enum class UsbRoute {
  SERIAL,  // a ttyACM or ttyUSB port
  BULK,    // a vendor interface, opened through usbfs
};

struct UsbCandidate {
  UsbRoute route = UsbRoute::SERIAL;
  std::string path;      // what is opened: /dev/ttyACM0, /dev/bus/usb/001/003
  std::string byIdPath;  // the /dev/serial/by-id link to a serial port; empty when none
  // The tty's or the interface's folder in sysfs with every link resolved.
  std::string sysfsPath;
  std::string vendor;   // idVendor as 4 lower-case hex digits; empty when unreadable
  std::string product;  // idProduct, likewise
  std::string serial;   // the strings of the USB device; empty when it has none
  std::string productName;
  std::string manufacturer;
  int interfaceNumber = -1;  // bInterfaceNumber; -1 when unreadable
  std::string driver;        // the interface's kernel driver; empty when none is bound
  unsigned busNumber = 0;    // 0 when unreadable
  unsigned deviceNumber = 0;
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

// The device the user names, as VID:PID or VID:PID:SERIAL.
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

// Same vendor and product, and the serial where id has one.
bool CandidateMatches(const UsbCandidate& candidate, const UsbDeviceId& id);
std::vector<UsbCandidate> CandidatesMatching(const std::vector<UsbCandidate>& candidates,
                                             const UsbDeviceId& id);
