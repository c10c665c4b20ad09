#include "platform/win32/serial_transport.h"

#include "platform/win32/transfer_record.h"

namespace {

constexpr int PORT_COUNT = 32;
constexpr DWORD QUEUE_SIZE = 8192;
// A short interval ends a read as soon as an answer has arrived; the total
// still ends an idle read after 50 ms. An interval of MAXDWORD makes Wine keep
// reads pending for seconds while bytes arrive.
constexpr DWORD READ_INTERVAL_MS = 1;
constexpr DWORD READ_TOTAL_MS = 50;
constexpr DWORD WRITE_TOTAL_MS = 50;

HANDLE OpenPortNamed(const wchar_t* name) {
  return CreateFileW(name, GENERIC_ALL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE OpenPortNumber(int number) {
  wchar_t name[SERIAL_NAME_UNITS];
  SerialPortName(number, name);
  return OpenPortNamed(name);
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

void SerialPortName(int number, wchar_t (&name)[SERIAL_NAME_UNITS]) {
  wsprintfW(name, L"\\\\.\\WCEUSBSH0%02d", number);
}

HANDLE OpenSerialPort(int& number) {
  for (number = 0; number < PORT_COUNT; ++number) {
    HANDLE port = OpenPortNumber(number);
    if (port != INVALID_HANDLE_VALUE) return port;
  }
  number = -1;
  return INVALID_HANDLE_VALUE;
}

HANDLE OpenSerialPort() {
  int number = -1;
  return OpenSerialPort(number);
}

bool FindSerialPort() {
  HANDLE port = OpenSerialPort();
  if (port == INVALID_HANDLE_VALUE) return false;
  CloseHandle(port);
  return true;
}

bool SerialTransport::Failed(const char* what, DWORD error) {
  cancel_.Failed(TransferWords("serial device", what, error));
  return false;
}

bool SerialTransport::Open() {
  if (!cancel_.Reset()) return false;
  std::wstring name = deviceName_;
  if (name.empty()) {
    int number = -1;
    portHandle = OpenSerialPort(number);
    if (number >= 0) {
      wchar_t found[SERIAL_NAME_UNITS];
      SerialPortName(number, found);
      name = found;
    }
  } else {
    portHandle = OpenPortNamed(name.c_str());
  }
  openError = portHandle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (portHandle == INVALID_HANDLE_VALUE) return false;
  // Give the device time to settle before it is configured.
  Sleep(2000);

  // A failing setting does not stop the link: the driver's defaults may do.
  SetCommMask(portHandle, EV_RXCHAR);
  SetupComm(portHandle, QUEUE_SIZE, QUEUE_SIZE);
  PurgeComm(portHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = READ_INTERVAL_MS;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = READ_TOTAL_MS;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = WRITE_TOTAL_MS;
  SetCommTimeouts(portHandle, &timeouts);
  DCB dcb = {};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(portHandle, &dcb)) {
    dcb = DCB{};
    dcb.DCBlength = sizeof(dcb);
  }
  ApplyLinkSettings(dcb);
  SetCommState(portHandle, &dcb);

  if (ReadyTransferRecord(readRecord) && ReadyTransferRecord(writeRecord)) {
    openedName = name;
    return true;
  }
  Close();
  return false;
}

bool SerialTransport::SetLineState(uint16_t) { return false; }

void SerialTransport::Close() {
  if (portHandle != INVALID_HANDLE_VALUE) CloseHandle(portHandle);
  portHandle = INVALID_HANDLE_VALUE;
  // An abandoned write record is no longer held here, so it stays untouched.
  FreeTransferRecord(readRecord);
  FreeTransferRecord(writeRecord);
}

bool SerialTransport::Read(uint8_t* buffer, uint32_t length, uint32_t& received) {
  if (!readRecord || cancel_.Fired()) return false;
  DWORD count = 0;
  if (ReadFile(portHandle, buffer, length, &count, readRecord)) {
    received = count;
    return true;
  }
  DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING && error != ERROR_TIMEOUT) return Failed("reading", error);
  // The read's own time-out ends it within 50 ms, a cancel or not.
  if (!FinishedWithCount(portHandle, *readRecord, count, TRUE)) {
    return Failed("reading", GetLastError());
  }
  received = count;
  return true;
}

// The system may end a write early (at the write time-out, with the device
// busy); the rest goes out in further writes until the device stops taking
// bytes altogether.
bool SerialTransport::Write(const uint8_t* buffer, uint32_t length) {
  if (portHandle == INVALID_HANDLE_VALUE || !ReadyTransferRecord(writeRecord)) return false;
  uint32_t sent = 0;
  DWORD lastProgress = GetTickCount();
  while (sent < length) {
    if (cancel_.Fired()) return false;
    DWORD count = 0;
    if (!WriteFile(portHandle, buffer + sent, length - sent, &count, writeRecord)) {
      DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING && error != ERROR_TIMEOUT) return Failed("writing", error);
      DWORD stalled = GetTickCount() - lastProgress;
      DWORD wait = stalled < WRITE_STALL_LIMIT_MS ? WRITE_STALL_LIMIT_MS - stalled : 0;
      if (cancel_.Wait(writeRecord->hEvent, wait) != WAIT_OBJECT_0) {
        // Only the record can still be written by a late end: the system reads
        // the caller's bytes and writes nothing into them.
        CancelTransfer(portHandle, writeRecord);
        return Failed("writing", ERROR_TIMEOUT);
      }
      if (!FinishedWithCount(portHandle, *writeRecord, count, FALSE)) {
        return Failed("writing", GetLastError());
      }
    }
    if (count > 0) {
      sent += count;
      lastProgress = GetTickCount();
    } else if (GetTickCount() - lastProgress >= WRITE_STALL_LIMIT_MS) {
      return Failed("writing", ERROR_TIMEOUT);
    }
  }
  return true;
}
