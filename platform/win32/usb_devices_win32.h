#pragma once
// The devices of a Windows system that could be the phone, as SetupAPI and
// the configuration manager describe them, without opening any: serial
// devices of the USB serial host driver and USB serial ports, each by its
// port name, and the boot loader's WinUSB interfaces.
#include <string>
#include <vector>

#include "platform/usb_device_id.h"
#include "platform/win32/device_tree_api.h"

enum class Win32Route {
  SERIAL_HOST,  // \\.\WCEUSBSH0NN, what the installer opens first
  COM_PORT,     // \\.\COMn of a USB device
  WINUSB,       // an interface of the boot loader's GUID
};

struct Win32UsbCandidate {
  Win32Route route = Win32Route::SERIAL_HOST;
  // What is opened: \\.\WCEUSBSH001, \\.\COM3, \\?\usb#vid_...#{guid}; empty
  // for a device of the serial host driver that names no port.
  std::string path;
  std::string instanceId;  // the device's own, such as USB\VID_1234&PID_ABCD&MI_01\6&1F&0&0001
  // The USB device's id, which holds the serial: the parent's for an
  // interface of a composite device; empty when none was found.
  std::string usbInstanceId;
  std::string vendor;        // 4 lower-case hex digits; empty when the ids name none
  std::string product;       // likewise
  std::string serial;        // empty when the system made the id up
  int interfaceNumber = -1;  // the MI_ of a composite device's interface
  std::string friendlyName;
  std::string description;
  std::string manufacturer;
  std::string service;  // the driver's service; empty when none is installed
};

// Every candidate present, serial host devices first, then COM ports, then
// WinUSB interfaces, each kind in the order of its port number or path.
std::vector<Win32UsbCandidate> Win32UsbCandidates(const DeviceTreeApi& api);

// Same vendor and product, and the serial where id has one.
bool CandidateMatches(const Win32UsbCandidate& candidate, const UsbDeviceId& id);

// "VID:PID" or "VID:PID:SERIAL" as --usb-id takes it; empty without ids.
std::string CandidateUsbId(const Win32UsbCandidate& candidate);

// A candidate in one line for people: path, id, serial, names, interface,
// driver service, route and the device's instance id.
std::string CandidateText(const Win32UsbCandidate& candidate);

// What taking every candidate opens: each one's path, in the listing's order;
// false with the words when there is none, or when a device of the serial
// host driver names no port, since the search for its name would open
// whichever phone comes first.
bool EveryCandidatePath(const std::vector<Win32UsbCandidate>& candidates,
                        std::vector<std::string>& paths, std::string& problem);

// Whether a device name is a WinUSB interface's path rather than a serial
// device's name: \\?\... as the listing gives it.
bool IsInterfacePath(const std::wstring& name);
