#include "platform/win32/open_failure_win32.h"

#include "platform/win32/serial_transport.h"
#include "platform/win32/system_words_win32.h"
#include "platform/win32/winusb_transport.h"

std::string SerialOpenFailure(const SerialTransport& port, const std::wstring& name) {
  if (port.openError == 0) return std::string();
  return Utf8OfPath(name.c_str()) + ": " + SystemWords(port.openError);
}

std::string WinUsbOpenFailure(const WinUsbTransport& port, const std::wstring& path) {
  if (port.missingExport != nullptr) {
    return std::string("the system's winusb.dll lacks ") + port.missingExport;
  }
  if (port.api.initialize == nullptr) return "the system's winusb.dll cannot be loaded";
  if (port.openError != 0) return Utf8OfPath(path.c_str()) + ": " + SystemWords(port.openError);
  return Utf8OfPath(path.c_str()) + " opened, but WinUSB could not use it";
}
