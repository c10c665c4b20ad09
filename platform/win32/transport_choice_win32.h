#pragma once
// The installer's choice of device: a serial device of the USB serial host
// driver when one opens, else the WinUSB interface of the boot loader.
#include <string>

#include "engine/transport.h"

class SerialTransport;
class WinUsbTransport;

class Win32TransportChoice final : public TransportSource {
 public:
  Transport* CreateTransport() override;
  // "NAME (serial)" or "PATH (WinUSB)", "unnamed" for a device not known.
  std::string OpenedDevice() override;
  // For logs: the device that the transport made last has opened, the serial
  // device name or the WinUSB path; empty while it has opened none.
  std::wstring OpenedDeviceName() const;
  // Whether the transport made last is the serial one.
  bool MadeSerial() const { return serial_ != nullptr; }

 private:
  SerialTransport* serial_ = nullptr;
  WinUsbTransport* winUsb_ = nullptr;
};
