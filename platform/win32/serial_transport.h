#pragma once
// The phone as a serial device "\\.\WCEUSBSH0NN" of the USB serial host driver.
#include <windows.h>

#include <string>

#include "engine/transport.h"
#include "platform/win32/transfer_cancel_win32.h"

constexpr int SERIAL_NAME_UNITS = 16;

// True when one of the 32 device names opens; leaves nothing open.
bool FindSerialPort();
// The first of the 32 device names that opens, or INVALID_HANDLE_VALUE; number
// receives its number, -1 when none opens.
HANDLE OpenSerialPort(int& number);
HANDLE OpenSerialPort();
// "\\.\WCEUSBSH0NN" for number NN.
void SerialPortName(int number, wchar_t (&name)[SERIAL_NAME_UNITS]);
// The line settings Open applies over what the driver reports: 115200 8N1,
// binary, DTR and RTS on, XON/XOFF characters and limits; other flags kept.
void ApplyLinkSettings(DCB& dcb);

class SerialTransport final : public Transport {
 public:
  // The first of the 32 device names that opens at each Open.
  SerialTransport() = default;
  // Only the device of this name, such as \\.\WCEUSBSH005 or \\.\COM3.
  explicit SerialTransport(std::wstring deviceName) : deviceName_(std::move(deviceName)) {}

  ~SerialTransport() override { Close(); }

  bool Open() override;
  bool SetLineState(uint16_t state) override;
  void Close() override;
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  bool Write(const uint8_t* buffer, uint32_t length) override;
  // A Read ends within its 50 ms, a Write at once.
  void Cancel() override { cancel_.Fire(); }
  std::string ProblemText() override { return cancel_.Words(); }

  HANDLE portHandle = INVALID_HANDLE_VALUE;
  // Name of the device the last successful Open opened, for logs; empty before.
  std::wstring openedName;
  // The system's error when the last Open could not open the device; 0 when
  // it could.
  DWORD openError = 0;
  // Transfer records (platform/win32/transfer_record.h).
  OVERLAPPED* readRecord = nullptr;
  OVERLAPPED* writeRecord = nullptr;

 private:
  bool Failed(const char* what, DWORD error);

  std::wstring deviceName_;
  TransferCancel cancel_;
};
