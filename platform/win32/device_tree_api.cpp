#include "platform/win32/device_tree_api.h"

#include "platform/win32/system_library_win32.h"

namespace {

template <typename Fn>
bool FindExport(HMODULE module, const char* name, Fn& entry, const char*& missing) {
  entry = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!entry) missing = name;
  return entry != nullptr;
}

}  // namespace

bool LoadDeviceTreeApi(DeviceTreeApi& api, const char*& missing) {
  missing = nullptr;
  HMODULE setupApi = LoadSystemLibrary(L"setupapi.dll");
  if (!setupApi) {
    missing = "setupapi.dll";
    return false;
  }
  HMODULE configManager = LoadSystemLibrary(L"cfgmgr32.dll");
  if (!configManager) {
    missing = "cfgmgr32.dll";
    return false;
  }
  DeviceTreeApi found;
  if (!FindExport(setupApi, "SetupDiGetClassDevsW", found.getClassDevs, missing) ||
      !FindExport(setupApi, "SetupDiEnumDeviceInfo", found.enumDeviceInfo, missing) ||
      !FindExport(setupApi, "SetupDiEnumDeviceInterfaces", found.enumDeviceInterfaces, missing) ||
      !FindExport(setupApi, "SetupDiGetDeviceInterfaceDetailW", found.getInterfaceDetail,
                  missing) ||
      !FindExport(setupApi, "SetupDiGetDeviceInstanceIdW", found.getInstanceId, missing) ||
      !FindExport(setupApi, "SetupDiGetDeviceRegistryPropertyW", found.getRegistryProperty,
                  missing) ||
      !FindExport(setupApi, "SetupDiOpenDevRegKey", found.openDeviceKey, missing) ||
      !FindExport(setupApi, "SetupDiDestroyDeviceInfoList", found.destroyInfoList, missing) ||
      !FindExport(configManager, "CM_Get_Parent", found.getParent, missing) ||
      !FindExport(configManager, "CM_Get_Device_IDW", found.getDeviceId, missing))
    return false;
  // The program imports the registry already.
  found.queryValue = &RegQueryValueExW;
  found.closeKey = &RegCloseKey;
  api = found;
  return true;
}
