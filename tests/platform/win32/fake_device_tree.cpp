#include "tests/platform/win32/fake_device_tree.h"

#include <cstddef>
#include <cstring>

#include "platform/win32/winusb_transport.h"

namespace fake_tree {
namespace {

Tree* Current = nullptr;
// Sets and keys are these addresses plus a device's index.
char SetMarks[2];
constexpr uintptr_t KEY_BASE = 0x4000;

enum SetKind { ALL_DEVICES = 0, INTERFACES = 1 };

SetKind KindOf(HDEVINFO set) { return static_cast<SetKind>(static_cast<char*>(set) - SetMarks); }

bool CopyText(const std::wstring& text, wchar_t* into, DWORD units) {
  if (text.size() + 1 > units) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  memcpy(into, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return true;
}

const Device* NodeOf(DEVINST node) {
  if (node == 0 || node > Current->devices.size()) return nullptr;
  return &Current->devices[node - 1];
}

HDEVINFO WINAPI GetClassDevs(const GUID* guid, PCWSTR, HWND, DWORD flags) {
  const bool interfaces = (flags & DIGCF_DEVICEINTERFACE) != 0;
  if (interfaces && (guid == nullptr || *guid != BOOT_LOADER_INTERFACE_GUID)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  ++Current->setsOpen;
  return SetMarks + (interfaces ? INTERFACES : ALL_DEVICES);
}

BOOL WINAPI DestroyInfoList(HDEVINFO) {
  --Current->setsOpen;
  return TRUE;
}

BOOL WINAPI EnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) {
  if (KindOf(set) != ALL_DEVICES || index >= Current->devices.size() ||
      data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->DevInst = index + 1;
  return TRUE;
}

// The devices with an interface, in the tree's order.
std::vector<DWORD> InterfaceNodes() {
  std::vector<DWORD> nodes;
  for (DWORD i = 0; i < Current->devices.size(); ++i) {
    if (!Current->devices[i].interfacePath.empty()) nodes.push_back(i + 1);
  }
  return nodes;
}

BOOL WINAPI EnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID*, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data) {
  const std::vector<DWORD> nodes = InterfaceNodes();
  if (KindOf(set) != INTERFACES || index >= nodes.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->Reserved = nodes[index];
  return TRUE;
}

BOOL WINAPI GetInterfaceDetail(HDEVINFO, PSP_DEVICE_INTERFACE_DATA data,
                               PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                               PDWORD required, PSP_DEVINFO_DATA device) {
  const Device* owner = NodeOf(static_cast<DEVINST>(data->Reserved));
  const DWORD needed = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                       (owner->interfacePath.size() + 1) * sizeof(wchar_t);
  if (required != nullptr) *required = needed;
  if (detail == nullptr || size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(detail->DevicePath, owner->interfacePath.c_str(),
         (owner->interfacePath.size() + 1) * sizeof(wchar_t));
  if (device != nullptr) device->DevInst = static_cast<DEVINST>(data->Reserved);
  return TRUE;
}

BOOL WINAPI GetInstanceId(HDEVINFO, PSP_DEVINFO_DATA data, PWSTR id, DWORD units, PDWORD) {
  return CopyText(NodeOf(data->DevInst)->instanceId, id, units);
}

BOOL WINAPI GetRegistryProperty(HDEVINFO, PSP_DEVINFO_DATA data, DWORD property, PDWORD type,
                                PBYTE buffer, DWORD size, PDWORD) {
  const Device& d = *NodeOf(data->DevInst);
  const std::wstring* text = property == SPDRP_SERVICE        ? &d.service
                             : property == SPDRP_FRIENDLYNAME ? &d.friendlyName
                             : property == SPDRP_DEVICEDESC   ? &d.description
                             : property == SPDRP_MFG          ? &d.manufacturer
                                                              : nullptr;
  if (text == nullptr || text->empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (type != nullptr) *type = REG_SZ;
  return CopyText(*text, reinterpret_cast<wchar_t*>(buffer), size / sizeof(wchar_t));
}

HKEY WINAPI OpenDeviceKey(HDEVINFO, PSP_DEVINFO_DATA data, DWORD, DWORD, DWORD keyType, REGSAM) {
  if (keyType != DIREG_DEV || NodeOf(data->DevInst)->portName.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  }
  ++Current->keysOpen;
  return reinterpret_cast<HKEY>(KEY_BASE + data->DevInst);
}

LONG WINAPI QueryValue(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  const Device* d = NodeOf(static_cast<DEVINST>(reinterpret_cast<uintptr_t>(key) - KEY_BASE));
  if (d == nullptr || wcscmp(name, L"PortName") != 0) return ERROR_FILE_NOT_FOUND;
  const DWORD bytes = (d->portName.size() + 1) * sizeof(wchar_t);
  if (*size < bytes) return ERROR_MORE_DATA;
  memcpy(data, d->portName.c_str(), bytes);
  *size = bytes;
  *type = REG_SZ;
  return ERROR_SUCCESS;
}

LONG WINAPI CloseKey(HKEY) {
  --Current->keysOpen;
  return ERROR_SUCCESS;
}

CONFIGRET WINAPI GetParent(PDEVINST parent, DEVINST node, ULONG) {
  const Device* d = NodeOf(node);
  if (d == nullptr || d->parentId.empty()) return CR_NO_SUCH_DEVNODE;
  for (DWORD i = 0; i < Current->devices.size(); ++i) {
    if (Current->devices[i].instanceId == d->parentId) {
      *parent = i + 1;
      return CR_SUCCESS;
    }
  }
  return CR_NO_SUCH_DEVNODE;
}

CONFIGRET WINAPI GetDeviceId(DEVINST node, PWCHAR id, ULONG units, ULONG) {
  const Device* d = NodeOf(node);
  if (d == nullptr) return CR_NO_SUCH_DEVNODE;
  return CopyText(d->instanceId, id, units) ? CR_SUCCESS : CR_BUFFER_SMALL;
}

}  // namespace

DeviceTreeApi ApiOver(Tree& tree) {
  Current = &tree;
  DeviceTreeApi api;
  api.getClassDevs = GetClassDevs;
  api.enumDeviceInfo = EnumDeviceInfo;
  api.enumDeviceInterfaces = EnumDeviceInterfaces;
  api.getInterfaceDetail = GetInterfaceDetail;
  api.getInstanceId = GetInstanceId;
  api.getRegistryProperty = GetRegistryProperty;
  api.openDeviceKey = OpenDeviceKey;
  api.destroyInfoList = DestroyInfoList;
  api.getParent = GetParent;
  api.getDeviceId = GetDeviceId;
  api.queryValue = QueryValue;
  api.closeKey = CloseKey;
  return api;
}

}  // namespace fake_tree
