#pragma once
// The phone as a WinUSB device with the boot loader's interface GUID.
#include <windows.h>
#include <winusb.h>

#include <string>

#include "engine/transport.h"
#include "platform/win32/transfer_cancel_win32.h"

// {25DBCE51-6C8F-4A72-8A6D-B54C2B4FC835}
extern const GUID BOOT_LOADER_INTERFACE_GUID;

// Device path of the first present interface whose details can be read, or
// null; the caller frees it with free().
wchar_t* FindWinUsbDevicePath();

// The WinUSB entry points the transport calls. The setup packet of a control
// transfer is passed by value.
using WinUsbInitializeFn = BOOL(WINAPI*)(HANDLE, PWINUSB_INTERFACE_HANDLE);
using WinUsbFreeFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE);
using WinUsbQueryInterfaceSettingsFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, UCHAR,
                                                     PUSB_INTERFACE_DESCRIPTOR);
using WinUsbQueryPipeFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, UCHAR, UCHAR,
                                        PWINUSB_PIPE_INFORMATION);
using WinUsbPipeTransferFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, UCHAR, PUCHAR, ULONG, PULONG,
                                           LPOVERLAPPED);
using WinUsbControlTransferFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, WINUSB_SETUP_PACKET, PUCHAR,
                                              ULONG, PULONG, LPOVERLAPPED);

struct WinUsbApi {
  WinUsbInitializeFn initialize = nullptr;
  WinUsbFreeFn freeInterface = nullptr;
  WinUsbQueryInterfaceSettingsFn queryInterfaceSettings = nullptr;
  WinUsbQueryPipeFn queryPipe = nullptr;
  WinUsbPipeTransferFn readPipe = nullptr;
  WinUsbPipeTransferFn writePipe = nullptr;
  WinUsbControlTransferFn controlTransfer = nullptr;
};

// Looks up every entry point of api in module. On false api is unchanged and
// missing names the first export the module lacks.
bool LoadWinUsbApi(HMODULE module, WinUsbApi& api, const char*& missing);

class WinUsbTransport final : public Transport {
 public:
  ~WinUsbTransport() override;

  bool Open() override;
  bool SetLineState(uint16_t state) override;
  void Close() override;
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  bool Write(const uint8_t* buffer, uint32_t length) override;
  void Cancel() override { cancel.Fire(); }
  std::string ProblemText() override { return cancel.Words(); }

  // The interface to open; empty: the first present one of the GUID.
  std::wstring devicePath;
  // Looked up by the first Open that finds the system's winusb.dll complete.
  WinUsbApi api;
  // The export that the last lookup missed, or null.
  const char* missingExport = nullptr;
  HANDLE deviceHandle = INVALID_HANDLE_VALUE;
  // The system's error when the last Open could not open the device's path; 0
  // when it could or had none to open.
  DWORD openError = 0;
  // Path of the device the last successful Open opened, for logs; owned, null
  // before.
  wchar_t* openedPath = nullptr;
  TransferCancel cancel;
  // Transfer records (platform/win32/transfer_record.h).
  OVERLAPPED* readRecord = nullptr;
  OVERLAPPED* writeRecord = nullptr;
  OVERLAPPED* controlRecord = nullptr;
  void* interfaceHandle = nullptr;
  uint8_t outPipeId = 0;
  uint32_t outMaxPacket = 0;
  uint8_t inPipeId = 0;
  uint32_t inMaxPacket = 0;
};
