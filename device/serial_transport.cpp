#include "device/serial_transport.h"

#include <initializer_list>

namespace {

constexpr int kPortCount = 32;
constexpr DWORD kQueueSize = 8192;
// A short interval ends a read as soon as an answer has arrived; the total
// still ends an idle read after 50 ms. An interval of MAXDWORD makes Wine keep
// reads pending for seconds while bytes arrive.
constexpr DWORD kReadIntervalMs = 1;
constexpr DWORD kReadTotalMs = 50;
constexpr DWORD kWriteTotalMs = 50;
// A write fails once the device has taken no byte for this long.
constexpr DWORD kWriteStallMs = 15000;
// How long an abandoned write may take to report its cancellation.
constexpr DWORD kCancelWaitMs = 1000;

HANDLE OpenPortNumber(int number) {
  wchar_t name[260];
  wsprintfW(name, L"\\\\.\\WCEUSBSH0%02d", number);
  return CreateFileW(name, GENERIC_ALL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Windows reports a read that ended at its total time-out as a success; Wine
// reports ERROR_TIMEOUT. Both carry the count of the bytes that did arrive.
bool FinishedWithCount(HANDLE port, OVERLAPPED& overlapped, DWORD& count, BOOL wait) {
  count = 0;
  if (GetOverlappedResult(port, &overlapped, &count, wait)) return true;
  return GetLastError() == ERROR_TIMEOUT;
}

}  // namespace

void ApplyLinkSettings(DCB& dcb) {
  dcb.BaudRate = 115200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  // In the flag word: clear 0x2020, then set 0x1013.
  dcb.fBinary = 1;
  dcb.fParity = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.XonLim = 100;
  dcb.XoffLim = 100;
}

HANDLE OpenSerialPort() {
  for (int number = 0; number < kPortCount; ++number) {
    HANDLE port = OpenPortNumber(number);
    if (port != INVALID_HANDLE_VALUE) return port;
  }
  return INVALID_HANDLE_VALUE;
}

bool FindSerialPort() {
  HANDLE port = OpenSerialPort();
  if (port == INVALID_HANDLE_VALUE) return false;
  CloseHandle(port);
  return true;
}

bool SerialTransport::Open() {
  portHandle = OpenSerialPort();
  if (portHandle == INVALID_HANDLE_VALUE) return false;
  // Give the device time to settle before it is configured.
  Sleep(2000);

  // A failing setting does not stop the link: the driver's defaults may do.
  SetCommMask(portHandle, EV_RXCHAR);
  SetupComm(portHandle, kQueueSize, kQueueSize);
  PurgeComm(portHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = kReadIntervalMs;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = kReadTotalMs;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = kWriteTotalMs;
  SetCommTimeouts(portHandle, &timeouts);
  DCB dcb = {};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(portHandle, &dcb)) {
    dcb = DCB{};
    dcb.DCBlength = sizeof(dcb);
  }
  ApplyLinkSettings(dcb);
  SetCommState(portHandle, &dcb);

  readOverlapped = OVERLAPPED{};
  writeOverlapped = OVERLAPPED{};
  readOverlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  writeOverlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return true;
}

bool SerialTransport::SetLineState(uint16_t) { return false; }

void SerialTransport::Close() {
  if (portHandle != INVALID_HANDLE_VALUE) CloseHandle(portHandle);
  portHandle = INVALID_HANDLE_VALUE;
  for (OVERLAPPED* overlapped : {&readOverlapped, &writeOverlapped}) {
    if (overlapped->hEvent) CloseHandle(overlapped->hEvent);
    *overlapped = OVERLAPPED{};
  }
}

bool SerialTransport::Read(uint8_t* buffer, uint32_t length, uint32_t& received) {
  DWORD count = 0;
  if (ReadFile(portHandle, buffer, length, &count, &readOverlapped)) {
    received = count;
    return true;
  }
  DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING && error != ERROR_TIMEOUT) return false;
  if (!FinishedWithCount(portHandle, readOverlapped, count, TRUE)) return false;
  received = count;
  return true;
}

// The system may end a write early (at the write time-out, with the device
// busy); the rest goes out in further writes until the device stops taking
// bytes altogether.
bool SerialTransport::Write(const uint8_t* buffer, uint32_t length) {
  uint32_t sent = 0;
  DWORD lastProgress = GetTickCount();
  while (sent < length) {
    DWORD count = 0;
    if (!WriteFile(portHandle, buffer + sent, length - sent, &count, &writeOverlapped)) {
      DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING && error != ERROR_TIMEOUT) return false;
      DWORD stalled = GetTickCount() - lastProgress;
      DWORD wait = stalled < kWriteStallMs ? kWriteStallMs - stalled : 0;
      if (WaitForSingleObject(writeOverlapped.hEvent, wait) != WAIT_OBJECT_0) {
        // Not finished: take it back before the OVERLAPPED is used again.
        CancelIoEx(portHandle, &writeOverlapped);
        WaitForSingleObject(writeOverlapped.hEvent, kCancelWaitMs);
        return false;
      }
      if (!FinishedWithCount(portHandle, writeOverlapped, count, FALSE)) return false;
    }
    if (count > 0) {
      sent += count;
      lastProgress = GetTickCount();
    } else if (GetTickCount() - lastProgress >= kWriteStallMs) {
      return false;
    }
  }
  return true;
}
