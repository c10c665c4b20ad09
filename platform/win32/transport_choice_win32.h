#pragma once
// The installer's choice of device: a serial device of the USB serial host
// driver when one opens, else the WinUSB interface of the boot loader.
#include "engine/transport.h"

class Win32TransportChoice final : public TransportSource {
 public:
  Transport* CreateTransport() override;
};
