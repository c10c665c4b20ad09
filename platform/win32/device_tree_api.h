#pragma once
// The calls of SetupAPI and the configuration manager that read the system's
// device tree, as a table, so that tests can give the listing a tree of their
// own. The registry calls read the values of a device's key.
// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on

struct DeviceTreeApi {
  decltype(&SetupDiGetClassDevsW) getClassDevs = nullptr;
  decltype(&SetupDiEnumDeviceInfo) enumDeviceInfo = nullptr;
  decltype(&SetupDiEnumDeviceInterfaces) enumDeviceInterfaces = nullptr;
  decltype(&SetupDiGetDeviceInterfaceDetailW) getInterfaceDetail = nullptr;
  decltype(&SetupDiGetDeviceInstanceIdW) getInstanceId = nullptr;
  decltype(&SetupDiGetDeviceRegistryPropertyW) getRegistryProperty = nullptr;
  decltype(&SetupDiOpenDevRegKey) openDeviceKey = nullptr;
  decltype(&SetupDiDestroyDeviceInfoList) destroyInfoList = nullptr;
  decltype(&CM_Get_Parent) getParent = nullptr;
  decltype(&CM_Get_Device_IDW) getDeviceId = nullptr;
  decltype(&RegQueryValueExW) queryValue = nullptr;
  decltype(&RegCloseKey) closeKey = nullptr;
};

// The system's own calls: setupapi.dll and cfgmgr32.dll from the system
// folder. On false api is unchanged and missing names what could not be
// found, a DLL or the first export it lacks.
bool LoadDeviceTreeApi(DeviceTreeApi& api, const char*& missing);
