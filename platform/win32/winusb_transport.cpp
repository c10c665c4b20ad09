#include "platform/win32/winusb_transport.h"

#include <setupapi.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/win32/system_library_win32.h"
#include "platform/win32/transfer_record.h"

const GUID BOOT_LOADER_INTERFACE_GUID = {
    0x25DBCE51, 0x6C8F, 0x4A72, {0x8A, 0x6D, 0xB5, 0x4C, 0x2B, 0x4F, 0xC8, 0x35}};

namespace {

static_assert(sizeof(WINUSB_SETUP_PACKET) == 8, "setup packet is 8 bytes on the wire");

constexpr UCHAR ALTERNATE_SETTING = 0;
constexpr UCHAR REQUEST_TYPE_CLASS_INTERFACE_OUT = 0x21;
constexpr UCHAR REQUEST_SET_CONTROL_LINE_STATE = 0x22;
constexpr uint16_t LINE_RTS = 2;
constexpr uint16_t LINE_DTR_RTS = 3;
constexpr DWORD CONTROL_TIMEOUT_MS = 5000;
// cbSize of a detail record: the size field and the first path character.
constexpr DWORD DETAIL_FIXED_SIZE =
    offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + sizeof(WCHAR);
// Far above any device path; a larger size is as unreadable as a too small one.
constexpr DWORD DETAIL_MAX_SIZE = 65536;

template <typename Fn>
bool FindExport(HMODULE module, const char* name, Fn& entry, const char*& missing) {
  entry = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!entry) missing = name;
  return entry != nullptr;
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
  if (!t.api.initialize(t.deviceHandle, &interfaceHandle)) return false;
  t.interfaceHandle = interfaceHandle;

  USB_INTERFACE_DESCRIPTOR descriptor = {};
  if (!t.api.queryInterfaceSettings(interfaceHandle, ALTERNATE_SETTING, &descriptor)) return false;
  // The last bulk pipe of each direction wins. A pipe without a packet size
  // cannot carry data.
  bool haveIn = false;
  bool haveOut = false;
  for (unsigned index = 0; index < descriptor.bNumEndpoints; ++index) {
    WINUSB_PIPE_INFORMATION pipe = {};
    if (!t.api.queryPipe(interfaceHandle, ALTERNATE_SETTING, static_cast<UCHAR>(index), &pipe))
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

  if (!ReadyTransferRecord(t.readRecord) || !ReadyTransferRecord(t.writeRecord) ||
      !ReadyTransferRecord(t.controlRecord))
    return false;
  return t.SetLineState(LINE_RTS) && t.SetLineState(LINE_DTR_RTS);
}

}  // namespace

wchar_t* FindWinUsbDevicePath() {
  HDEVINFO set = SetupDiGetClassDevsW(&BOOT_LOADER_INTERFACE_GUID, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return nullptr;
  wchar_t* path = nullptr;
  for (DWORD index = 0; !path; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData = {};
    interfaceData.cbSize = sizeof(interfaceData);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &BOOT_LOADER_INTERFACE_GUID, index,
                                     &interfaceData))
      break;
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr);
    // No room for the record's own fields: this member cannot be read.
    if (required < DETAIL_FIXED_SIZE || required > DETAIL_MAX_SIZE) continue;
    // One zeroed character more, so that the path always ends.
    auto* detail =
        static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(calloc(1, required + sizeof(WCHAR)));
    if (!detail) break;
    detail->cbSize = DETAIL_FIXED_SIZE;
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

bool LoadWinUsbApi(HMODULE module, WinUsbApi& api, const char*& missing) {
  WinUsbApi found;
  missing = nullptr;
  if (!FindExport(module, "WinUsb_Initialize", found.initialize, missing) ||
      !FindExport(module, "WinUsb_Free", found.freeInterface, missing) ||
      !FindExport(module, "WinUsb_QueryInterfaceSettings", found.queryInterfaceSettings, missing) ||
      !FindExport(module, "WinUsb_QueryPipe", found.queryPipe, missing) ||
      !FindExport(module, "WinUsb_ReadPipe", found.readPipe, missing) ||
      !FindExport(module, "WinUsb_WritePipe", found.writePipe, missing) ||
      !FindExport(module, "WinUsb_ControlTransfer", found.controlTransfer, missing))
    return false;
  api = found;
  return true;
}

bool WinUsbTransport::Open() {
  openError = 0;
  if (!cancel.Reset()) return false;
  if (!api.initialize) {
    HMODULE winUsb = LoadSystemLibrary(L"winusb.dll");
    if (!winUsb || !LoadWinUsbApi(winUsb, api, missingExport)) return false;
  }

  wchar_t* path = devicePath.empty() ? FindWinUsbDevicePath() : CopyPath(devicePath.c_str());
  if (!path) return false;
  deviceHandle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  openError = deviceHandle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (deviceHandle != INVALID_HANDLE_VALUE && PrepareInterface(*this)) {
    free(openedPath);
    openedPath = path;
    return true;
  }
  free(path);
  // The next attempt starts from nothing.
  if (deviceHandle != INVALID_HANDLE_VALUE) Close();
  return false;
}

WinUsbTransport::~WinUsbTransport() {
  Close();
  free(openedPath);
}

bool WinUsbTransport::SetLineState(uint16_t state) {
  if (!interfaceHandle || !ReadyTransferRecord(controlRecord)) return false;
  WINUSB_SETUP_PACKET setup = {};
  setup.RequestType = REQUEST_TYPE_CLASS_INTERFACE_OUT;
  setup.Request = REQUEST_SET_CONTROL_LINE_STATE;
  setup.Value = state;
  setup.Index = 0;
  setup.Length = 0;
  ULONG count = 0;
  if (api.controlTransfer(interfaceHandle, setup, nullptr, 0, &count, controlRecord)) return true;
  if (GetLastError() != ERROR_IO_PENDING) return false;
  if (WaitForSingleObject(controlRecord->hEvent, CONTROL_TIMEOUT_MS) != WAIT_OBJECT_0) {
    // The setup packet went by value and there is no data stage: the record
    // is all that a late end can still write.
    CancelTransfer(deviceHandle, controlRecord);
    return false;
  }
  DWORD done = 0;
  return GetOverlappedResult(deviceHandle, controlRecord, &done, FALSE) != FALSE;
}

void WinUsbTransport::Close() {
  if (interfaceHandle) {
    api.freeInterface(interfaceHandle);
    interfaceHandle = nullptr;
  }
  if (deviceHandle != INVALID_HANDLE_VALUE) {
    CloseHandle(deviceHandle);
    deviceHandle = INVALID_HANDLE_VALUE;
  }
  // Abandoned records are no longer held here, so they stay untouched.
  FreeTransferRecord(readRecord);
  FreeTransferRecord(controlRecord);
  FreeTransferRecord(writeRecord);
}

namespace {

bool Failed(WinUsbTransport& t, const char* what, DWORD error) {
  t.cancel.Failed(TransferWords("USB device", what, error));
  return false;
}

}  // namespace

bool WinUsbTransport::Read(uint8_t* buffer, uint32_t length, uint32_t& received) {
  // A read must ask for more than one packet.
  if (!interfaceHandle || !readRecord || length <= inMaxPacket || cancel.Fired()) return false;
  ULONG count = 0;
  if (api.readPipe(interfaceHandle, inPipeId, buffer, length, &count, readRecord)) {
    received = count;
    return true;
  }
  if (GetLastError() != ERROR_IO_PENDING) return Failed(*this, "reading", GetLastError());
  // No time limit: the transfer ends when the phone sends or goes away, or
  // when a cancel takes it back.
  if (cancel.Wait(readRecord->hEvent, INFINITE) != WAIT_OBJECT_0) {
    // Into the reader's chunk buffer, which outlives the transport's use.
    CancelTransfer(deviceHandle, readRecord);
    return false;
  }
  DWORD done = 0;
  if (!GetOverlappedResult(deviceHandle, readRecord, &done, FALSE)) {
    return Failed(*this, "reading", GetLastError());
  }
  received = done;
  return true;
}

// One packet per transfer, each finished before the next starts.
bool WinUsbTransport::Write(const uint8_t* buffer, uint32_t length) {
  if (!interfaceHandle || !ReadyTransferRecord(writeRecord)) return false;
  uint32_t sent = 0;
  while (sent < length) {
    if (cancel.Fired()) return false;
    uint32_t piece = length - sent < outMaxPacket ? length - sent : outMaxPacket;
    ULONG count = 0;
    if (!api.writePipe(interfaceHandle, outPipeId, const_cast<uint8_t*>(buffer + sent), piece,
                       &count, writeRecord)) {
      if (GetLastError() != ERROR_IO_PENDING) return Failed(*this, "writing", GetLastError());
      if (cancel.Wait(writeRecord->hEvent, WRITE_STALL_LIMIT_MS) != WAIT_OBJECT_0) {
        // Unconfirmed, the record is kept for good: a late end still writes
        // and signals it. The piece's bytes stay the caller's, since the
        // system only reads them (and the engine's transfer buffer lives until
        // the process ends).
        CancelTransfer(deviceHandle, writeRecord);
        return Failed(*this, "writing", ERROR_TIMEOUT);
      }
      DWORD done = 0;
      if (!GetOverlappedResult(deviceHandle, writeRecord, &done, FALSE)) {
        return Failed(*this, "writing", GetLastError());
      }
      count = done;
    }
    // A transfer that moved nothing (or more than asked) would never finish.
    if (count == 0 || count > piece) return false;
    sent += count;
  }
  return true;
}
