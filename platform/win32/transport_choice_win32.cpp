#include "platform/win32/transport_choice_win32.h"

#include <new>

#include "platform/win32/serial_transport.h"
#include "platform/win32/winusb_transport.h"

Transport* Win32TransportChoice::CreateTransport() {
  if (FindSerialPort()) return new (std::nothrow) SerialTransport;
  return new (std::nothrow) WinUsbTransport;
}
