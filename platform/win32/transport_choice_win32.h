#pragma once
// The installer's choice of device: a serial device of the USB serial host
// driver when one opens, else the WinUSB interface of the boot loader; or
// the one device the user named, by its name or its USB ids.
#include <memory>
#include <mutex>
#include <string>

#include "engine/transport.h"
#include "platform/usb_device_id.h"

class SerialTransport;
class WinUsbTransport;
class UsbIdTransport;

class Win32TransportChoice final : public TransportSource {
 public:
  // namedPort: a device such as \\.\WCEUSBSH005, or a WinUSB interface's
  // path \\?\...; empty for the search.
  explicit Win32TransportChoice(std::wstring namedPort = std::wstring())
      : namedPort_(std::move(namedPort)) {}
  // The device with these ids, looked for at every try.
  explicit Win32TransportChoice(const UsbDeviceId& usbId) : byId_(true), usbId_(usbId) {}
  Transport* CreateTransport() override;
  // From any thread: the read or write in progress of the transport made
  // last fails soon.
  void Cancel();
  OpenFailure LastOpenFailure() override;
  // "NAME (serial)" or "PATH (WinUSB)", "unnamed" for a device not known; a
  // named device as the user wrote it.
  std::string OpenedDevice() override;
  // For logs: the device that the transport made last has opened, the serial
  // device name or the WinUSB path; empty while it has opened none.
  std::wstring OpenedDeviceName() const;
  // Whether the transport made last is the serial one.
  bool MadeSerial() const;
  // The transport for USB ids, once made; null otherwise.
  const UsbIdTransport* byId() const { return byIdTransport_; }

 private:
  std::wstring namedPort_;
  bool byId_ = false;
  UsbDeviceId usbId_;
  // The transport made last, owned; one of the three below points into it.
  std::unique_ptr<Transport> made_;
  std::mutex madeLock_;  // made_ between its maker and a cancel
  SerialTransport* serial_ = nullptr;
  WinUsbTransport* winUsb_ = nullptr;
  UsbIdTransport* byIdTransport_ = nullptr;
};
