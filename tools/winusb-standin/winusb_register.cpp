// winusb-register N: makes N device interfaces of the boot loader's GUID
// present in the Wine prefix it runs in (instances ROOT\ORLIX_WINUSB\0000 up
// to N-1), and prints their device paths, one per line, in instance order.
// Idempotent: existing instances are kept, missing ones are added; none is
// removed. The paths only open once the prefix's dosdevices folder links them
// to something; register-devices.sh does both steps.
// SetupAPI's header needs windows.h before it.
// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "platform/win32/winusb_transport.h"

namespace {

// The device path of instance number n, registered and marked present.
bool RegisterInstance(int number, wchar_t* path, DWORD pathChars) {
  wchar_t instance[64];
  wsprintfW(instance, L"ROOT\\ORLIX_WINUSB\\%04d", number);
  HDEVINFO set = SetupDiCreateDeviceInfoList(&BOOT_LOADER_INTERFACE_GUID, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof(device);
  if (SetupDiOpenDeviceInfoW(set, instance, nullptr, 0, &device) ||
      (SetupDiCreateDeviceInfoW(set, instance, &BOOT_LOADER_INTERFACE_GUID,
                                L"Orlix WinUSB stand-in", nullptr, 0, &device) &&
       SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr))) {
    SP_DEVICE_INTERFACE_DATA interfaceData = {};
    interfaceData.cbSize = sizeof(interfaceData);
    union {
      SP_DEVICE_INTERFACE_DETAIL_DATA_W detail;
      BYTE bytes[sizeof(DWORD) + 512 * sizeof(WCHAR)];
    } record;
    record.detail.cbSize = sizeof(record.detail);
    if (SetupDiCreateDeviceInterfaceW(set, &device, &BOOT_LOADER_INTERFACE_GUID, nullptr, 0,
                                      &interfaceData) &&
        SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, &record.detail, sizeof(record),
                                         nullptr, nullptr) &&
        wcslen(record.detail.DevicePath) < pathChars) {
      wcscpy(path, record.detail.DevicePath);
      ok = true;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  if (!ok || wcsncmp(path, L"\\\\?\\", 4) != 0) return false;

  // DIGCF_PRESENT lists an interface whose Control key says it is linked.
  wchar_t guid[40];
  StringFromGUID2(BOOT_LOADER_INTERFACE_GUID, guid, 40);
  wchar_t key[1024];
  wsprintfW(key, L"System\\CurrentControlSet\\Control\\DeviceClasses\\%s\\##?#%s\\#\\Control", guid,
            path + 4);
  HKEY control;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &control,
                      nullptr) != ERROR_SUCCESS)
    return false;
  DWORD linked = 1;
  LONG status = RegSetValueExW(control, L"Linked", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&linked), sizeof(linked));
  RegCloseKey(control);
  return status == ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? atoi(argv[1]) : 1;
  if (argc > 2 || count < 1 || count > 100) {
    fprintf(stderr, "usage: winusb-register [N]   (1 to 100 devices, default 1)\n");
    return 2;
  }
  for (int number = 0; number < count; ++number) {
    wchar_t path[512];
    if (!RegisterInstance(number, path, 512)) {
      fprintf(stderr, "winusb-register: instance %d failed (error %lu)\n", number, GetLastError());
      return 1;
    }
    printf("%ls\n", path);
  }
  return 0;
}
