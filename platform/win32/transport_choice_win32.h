#pragma once
// The installer's choice of device: a serial device of the USB serial host
// driver when one opens, else the WinUSB interface of the boot loader; or
// the one serial device the user named.
#include <string>

#include "engine/transport.h"

class SerialTransport;
class WinUsbTransport;

class Win32TransportChoice final : public TransportSource {
 public:
  // namedPort: a device such as \\.\WCEUSBSH005; empty for the search.
  explicit Win32TransportChoice(std::wstring namedPort = std::wstring())
      : namedPort_(std::move(namedPort)) {}
  Transport* CreateTransport() override;
  // "NAME (serial)" or "PATH (WinUSB)", "unnamed" for a device not known; a
  // named device as the user wrote it.
  std::string OpenedDevice() override;
  // For logs: the device that the transport made last has opened, the serial
  // device name or the WinUSB path; empty while it has opened none.
  std::wstring OpenedDeviceName() const;
  // Whether the transport made last is the serial one.
  bool MadeSerial() const { return serial_ != nullptr; }

 private:
  std::wstring namedPort_;
  SerialTransport* serial_ = nullptr;
  WinUsbTransport* winUsb_ = nullptr;
};
