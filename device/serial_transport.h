#pragma once
// The phone as a serial device "\\.\WCEUSBSH0NN" of the USB serial host driver.
#include <windows.h>

#include "device/transport.h"

bool FindSerialPort();
HANDLE OpenSerialPort();

class SerialTransport final : public Transport {
 public:
  bool Open() override;
  bool SetLineState(uint16_t state) override;
  void Close() override;
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  bool Write(const uint8_t* buffer, uint32_t length) override;

  HANDLE portHandle = INVALID_HANDLE_VALUE;
  OVERLAPPED readOverlapped = {};
  OVERLAPPED writeOverlapped = {};
};
