// A decoy winusb.dll for the tests, for the places a search for the name may
// look before the system folder: beside the program, the current folder. Any
// load of it shows: it writes its own path to the file named by
// ORLIX_WINUSB_DECOY_MARKER. Every entry point fails.
#include <windows.h>
#include <winusb.h>

namespace {

BOOL Refuse() {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t marker[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"ORLIX_WINUSB_DECOY_MARKER", marker, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  wchar_t self[MAX_PATH];
  DWORD selfLength = GetModuleFileNameW(instance, self, MAX_PATH);
  HANDLE file =
      CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TRUE;
  DWORD written = 0;
  WriteFile(file, self, selfLength * sizeof(wchar_t), &written, nullptr);
  CloseHandle(file);
  return TRUE;
}

BOOL WINAPI WinUsb_Initialize(HANDLE, PWINUSB_INTERFACE_HANDLE) { return Refuse(); }

BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE) { return Refuse(); }

BOOL WINAPI WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE, UCHAR,
                                          PUSB_INTERFACE_DESCRIPTOR) {
  return Refuse();
}

BOOL WINAPI WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE, UCHAR, UCHAR, PWINUSB_PIPE_INFORMATION) {
  return Refuse();
}

BOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE, UCHAR, PUCHAR, ULONG, PULONG, LPOVERLAPPED) {
  return Refuse();
}

BOOL WINAPI WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE, UCHAR, PUCHAR, ULONG, PULONG, LPOVERLAPPED) {
  return Refuse();
}

BOOL WINAPI WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE, WINUSB_SETUP_PACKET, PUCHAR, ULONG,
                                   PULONG, LPOVERLAPPED) {
  return Refuse();
}

}  // extern "C"
