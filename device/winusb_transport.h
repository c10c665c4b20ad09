#pragma once
// The phone as a WinUSB device with the boot loader's interface GUID.
#include <windows.h>

#include "engine/transport.h"

// {25DBCE51-6C8F-4A72-8A6D-B54C2B4FC835}
extern const GUID BootLoaderInterfaceGuid;

// Device path of the first present interface whose details can be read, or
// null; the caller frees it with free().
wchar_t* FindWinUsbDevicePath();

class WinUsbTransport final : public Transport {
 public:
  bool Open() override;
  bool SetLineState(uint16_t state) override;
  void Close() override;
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  bool Write(const uint8_t* buffer, uint32_t length) override;

  // Entry points, looked up by Open in this order.
  FARPROC initialize = nullptr;
  FARPROC freeInterface = nullptr;
  FARPROC queryInterfaceSettings = nullptr;
  FARPROC readPipe = nullptr;
  FARPROC writePipe = nullptr;
  FARPROC controlTransfer = nullptr;
  FARPROC queryPipe = nullptr;
  HANDLE deviceHandle = INVALID_HANDLE_VALUE;
  OVERLAPPED readOverlapped = {};
  OVERLAPPED writeOverlapped = {};
  OVERLAPPED controlOverlapped = {};
  void* interfaceHandle = nullptr;
  uint8_t outPipeId = 0;
  uint32_t outMaxPacket = 0;
  uint8_t inPipeId = 0;
  uint32_t inMaxPacket = 0;
};
