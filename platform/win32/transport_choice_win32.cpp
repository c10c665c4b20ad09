#include "platform/win32/transport_choice_win32.h"

#include <new>

#include "engine/text16.h"
#include "platform/win32/open_failure_win32.h"
#include "platform/win32/serial_transport.h"
#include "platform/win32/usb_devices_win32.h"
#include "platform/win32/usb_id_transport.h"
#include "platform/win32/winusb_transport.h"

void Win32TransportChoice::Cancel() {
  std::lock_guard<std::mutex> hold(madeLock_);
  if (made_ != nullptr) made_->Cancel();
}

Transport* Win32TransportChoice::CreateTransport() {
  std::lock_guard<std::mutex> hold(madeLock_);
  serial_ = nullptr;
  winUsb_ = nullptr;
  byIdTransport_ = nullptr;
  if (byId_) {
    made_.reset(byIdTransport_ = new (std::nothrow) UsbIdTransport(usbId_));
  } else if (IsInterfacePath(namedPort_)) {
    made_.reset(winUsb_ = new (std::nothrow) WinUsbTransport);
    if (winUsb_ != nullptr) winUsb_->devicePath = namedPort_;
  } else if (!namedPort_.empty()) {
    made_.reset(serial_ = new (std::nothrow) SerialTransport(namedPort_));
  } else if (FindSerialPort()) {
    made_.reset(serial_ = new (std::nothrow) SerialTransport);
  } else {
    made_.reset(winUsb_ = new (std::nothrow) WinUsbTransport);
  }
  return made_.get();
}

// The installer's own search tells no reason, as it never has.
OpenFailure Win32TransportChoice::LastOpenFailure() {
  OpenFailure failure;
  if (byIdTransport_ != nullptr) {
    failure.reason = byIdTransport_->problem();
  } else if (!namedPort_.empty() && serial_ != nullptr) {
    failure.reason = SerialOpenFailure(*serial_, namedPort_);
  } else if (!namedPort_.empty() && winUsb_ != nullptr) {
    failure.reason = WinUsbOpenFailure(*winUsb_, namedPort_);
  }
  return failure;
}

bool Win32TransportChoice::MadeSerial() const {
  if (byIdTransport_ != nullptr) return byIdTransport_->chosen().route != Win32Route::WINUSB;
  return serial_ != nullptr;
}

std::wstring Win32TransportChoice::OpenedDeviceName() const {
  if (serial_ != nullptr) return serial_->openedName;
  if (winUsb_ != nullptr && winUsb_->openedPath != nullptr) return winUsb_->openedPath;
  if (byIdTransport_ != nullptr) return byIdTransport_->OpenedName();
  return L"";
}

std::string Win32TransportChoice::OpenedDevice() {
  if (!namedPort_.empty()) return Utf8FromUtf16(reinterpret_cast<const Utf16*>(namedPort_.c_str()));
  const std::wstring name = OpenedDeviceName();
  const std::string device =
      name.empty() ? "unnamed" : Utf8FromUtf16(reinterpret_cast<const Utf16*>(name.c_str()));
  return device + (MadeSerial() ? " (serial)" : " (WinUSB)");
}
