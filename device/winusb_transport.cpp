#include "device/winusb_transport.h"

#include <setupapi.h>
#include <winusb.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

const GUID BootLoaderInterfaceGuid = {
    0x25DBCE51, 0x6C8F, 0x4A72, {0x8A, 0x6D, 0xB5, 0x4C, 0x2B, 0x4F, 0xC8, 0x35}};

namespace {

using InitializeFn = BOOL(WINAPI*)(HANDLE, PWINUSB_INTERFACE_HANDLE);
using FreeFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE);
using QueryInterfaceSettingsFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, UCHAR,
                                               PUSB_INTERFACE_DESCRIPTOR);
using PipeTransferFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, UCHAR, PUCHAR, ULONG, PULONG,
                                     LPOVERLAPPED);
using ControlTransferFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, WINUSB_SETUP_PACKET, PUCHAR, ULONG,
                                        PULONG, LPOVERLAPPED);
using QueryPipeFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, UCHAR, UCHAR, PWINUSB_PIPE_INFORMATION);

static_assert(sizeof(WINUSB_SETUP_PACKET) == 8, "setup packet is 8 bytes on the wire");

template <typename Fn>
Fn Entry(FARPROC address) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

constexpr UCHAR kAlternateSetting = 0;
constexpr UCHAR kRequestTypeClassInterfaceOut = 0x21;
constexpr UCHAR kRequestSetControlLineState = 0x22;
constexpr uint16_t kLineRts = 2;
constexpr uint16_t kLineDtrRts = 3;
constexpr DWORD kControlTimeoutMs = 5000;
constexpr DWORD kWritePieceTimeoutMs = 15000;
// How long an abandoned transfer may take to report its cancellation.
constexpr DWORD kCancelWaitMs = 1000;
// cbSize of a detail record: the size field and the first path character.
constexpr DWORD kDetailFixedSize =
    offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + sizeof(WCHAR);
// Far above any device path; a larger size is as unreadable as a too small one.
constexpr DWORD kDetailMaxSize = 65536;

// Only the system's copy: a DLL of that name beside the program would run
// unchecked.
HMODULE LoadWinUsb() {
  HMODULE module = LoadLibraryExW(L"winusb.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // Systems without the search flags refuse them; name the file instead.
  wchar_t path[MAX_PATH + 16];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  lstrcpyW(path + length, L"\\winusb.dll");
  return LoadLibraryW(path);
}

// A transfer given up at its time limit is cancelled before its OVERLAPPED
// can be reused or its event closed.
void Abandon(HANDLE device, OVERLAPPED& overlapped) {
  CancelIoEx(device, &overlapped);
  WaitForSingleObject(overlapped.hEvent, kCancelWaitMs);
}

wchar_t* CopyPath(const wchar_t* path) {
  size_t bytes = (wcslen(path) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(malloc(bytes));
  if (copy) memcpy(copy, path, bytes);
  return copy;
}

// Everything of Open after the device is open; on false the caller releases.
bool PrepareInterface(WinUsbTransport& t) {
  WINUSB_INTERFACE_HANDLE interfaceHandle = nullptr;
  if (!Entry<InitializeFn>(t.initialize)(t.deviceHandle, &interfaceHandle)) return false;
  t.interfaceHandle = interfaceHandle;

  USB_INTERFACE_DESCRIPTOR descriptor = {};
  if (!Entry<QueryInterfaceSettingsFn>(t.queryInterfaceSettings)(interfaceHandle, kAlternateSetting,
                                                                 &descriptor))
    return false;
  // The last bulk pipe of each direction wins. A pipe without a packet size
  // cannot carry data.
  bool haveIn = false;
  bool haveOut = false;
  for (unsigned index = 0; index < descriptor.bNumEndpoints; ++index) {
    WINUSB_PIPE_INFORMATION pipe = {};
    if (!Entry<QueryPipeFn>(t.queryPipe)(interfaceHandle, kAlternateSetting,
                                         static_cast<UCHAR>(index), &pipe))
      return false;
    if (pipe.PipeType != UsbdPipeTypeBulk || pipe.MaximumPacketSize == 0) continue;
    if (pipe.PipeId & 0x80) {
      t.inPipeId = pipe.PipeId;
      t.inMaxPacket = pipe.MaximumPacketSize;
      haveIn = true;
    } else {
      t.outPipeId = pipe.PipeId;
      t.outMaxPacket = pipe.MaximumPacketSize;
      haveOut = true;
    }
  }
  // The protocol needs both directions.
  if (!haveIn || !haveOut) return false;

  for (OVERLAPPED* overlapped : {&t.readOverlapped, &t.writeOverlapped, &t.controlOverlapped}) {
    overlapped->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped->hEvent) return false;
  }
  return t.SetLineState(kLineRts) && t.SetLineState(kLineDtrRts);
}

}  // namespace

wchar_t* FindWinUsbDevicePath() {
  HDEVINFO set = SetupDiGetClassDevsW(&BootLoaderInterfaceGuid, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return nullptr;
  wchar_t* path = nullptr;
  for (DWORD index = 0; !path; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData = {};
    interfaceData.cbSize = sizeof(interfaceData);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &BootLoaderInterfaceGuid, index, &interfaceData))
      break;
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr);
    // No room for the record's own fields: this member cannot be read.
    if (required < kDetailFixedSize || required > kDetailMaxSize) continue;
    // One zeroed character more, so that the path always ends.
    auto* detail =
        static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(calloc(1, required + sizeof(WCHAR)));
    if (!detail) break;
    detail->cbSize = kDetailFixedSize;
    SP_DEVINFO_DATA deviceData = {};
    deviceData.cbSize = sizeof(deviceData);
    if (SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr,
                                         &deviceData)) {
      path = CopyPath(detail->DevicePath);
      free(detail);
      if (!path) break;
    } else {
      free(detail);
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return path;
}

bool WinUsbTransport::Open() {
  HMODULE winUsb = LoadWinUsb();
  if (!winUsb) return false;
  FARPROC* const entries[] = {&initialize, &freeInterface, &queryInterfaceSettings,
                              &readPipe,   &writePipe,     &controlTransfer,
                              &queryPipe};
  const char* const names[] = {
      "WinUsb_Initialize", "WinUsb_Free",      "WinUsb_QueryInterfaceSettings",
      "WinUsb_ReadPipe",   "WinUsb_WritePipe", "WinUsb_ControlTransfer",
      "WinUsb_QueryPipe"};
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
    *entries[i] = GetProcAddress(winUsb, names[i]);
    if (!*entries[i]) return false;
  }

  wchar_t* path = FindWinUsbDevicePath();
  if (!path) return false;
  deviceHandle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  free(path);
  if (deviceHandle == INVALID_HANDLE_VALUE) return false;
  if (PrepareInterface(*this)) return true;
  // The next attempt starts from nothing.
  Close();
  return false;
}

bool WinUsbTransport::SetLineState(uint16_t state) {
  if (!interfaceHandle) return false;
  WINUSB_SETUP_PACKET setup = {};
  setup.RequestType = kRequestTypeClassInterfaceOut;
  setup.Request = kRequestSetControlLineState;
  setup.Value = state;
  setup.Index = 0;
  setup.Length = 0;
  ULONG count = 0;
  if (Entry<ControlTransferFn>(controlTransfer)(interfaceHandle, setup, nullptr, 0, &count,
                                                &controlOverlapped))
    return true;
  if (GetLastError() != ERROR_IO_PENDING) return false;
  if (WaitForSingleObject(controlOverlapped.hEvent, kControlTimeoutMs) != WAIT_OBJECT_0) {
    Abandon(deviceHandle, controlOverlapped);
    return false;
  }
  DWORD done = 0;
  return GetOverlappedResult(deviceHandle, &controlOverlapped, &done, FALSE) != FALSE;
}

void WinUsbTransport::Close() {
  if (interfaceHandle) {
    Entry<FreeFn>(freeInterface)(interfaceHandle);
    interfaceHandle = nullptr;
  }
  if (deviceHandle != INVALID_HANDLE_VALUE) {
    CloseHandle(deviceHandle);
    deviceHandle = INVALID_HANDLE_VALUE;
  }
  for (OVERLAPPED* overlapped : {&readOverlapped, &controlOverlapped, &writeOverlapped}) {
    if (overlapped->hEvent) CloseHandle(overlapped->hEvent);
    *overlapped = OVERLAPPED{};
  }
}

bool WinUsbTransport::Read(uint8_t* buffer, uint32_t length, uint32_t& received) {
  // A read must ask for more than one packet.
  if (!interfaceHandle || length <= inMaxPacket) return false;
  ULONG count = 0;
  if (Entry<PipeTransferFn>(readPipe)(interfaceHandle, inPipeId, buffer, length, &count,
                                      &readOverlapped)) {
    received = count;
    return true;
  }
  if (GetLastError() != ERROR_IO_PENDING) return false;
  // No time limit: the transfer ends when the phone sends or goes away.
  WaitForSingleObject(readOverlapped.hEvent, INFINITE);
  DWORD done = 0;
  if (!GetOverlappedResult(deviceHandle, &readOverlapped, &done, FALSE)) return false;
  received = done;
  return true;
}

// One packet per transfer, each finished before the next starts.
bool WinUsbTransport::Write(const uint8_t* buffer, uint32_t length) {
  if (!interfaceHandle) return false;
  uint32_t sent = 0;
  while (sent < length) {
    uint32_t piece = length - sent < outMaxPacket ? length - sent : outMaxPacket;
    ULONG count = 0;
    if (!Entry<PipeTransferFn>(writePipe)(interfaceHandle, outPipeId,
                                          const_cast<uint8_t*>(buffer + sent), piece, &count,
                                          &writeOverlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      if (WaitForSingleObject(writeOverlapped.hEvent, kWritePieceTimeoutMs) != WAIT_OBJECT_0) {
        Abandon(deviceHandle, writeOverlapped);
        return false;
      }
      DWORD done = 0;
      if (!GetOverlappedResult(deviceHandle, &writeOverlapped, &done, FALSE)) return false;
      count = done;
    }
    // A transfer that moved nothing (or more than asked) would never finish.
    if (count == 0 || count > piece) return false;
    sent += count;
  }
  return true;
}
