#include "platform/win32/usb_devices_win32.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <tuple>

#include "engine/text16.h"
#include "platform/win32/winusb_transport.h"

namespace {

// The serial host driver's service, as SetupAPI names it in any case.
const char SERIAL_HOST_SERVICE[] = "wceusbsh";
// A COM port's driver (a USB function's, FTDI's bus) sits this many levels
// at most below the USB device.
constexpr int USB_LEVELS = 3;
constexpr DWORD PROPERTY_UNITS = 512;
constexpr DWORD DETAIL_FIXED_SIZE =
    offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + sizeof(WCHAR);
constexpr DWORD DETAIL_MAX_SIZE = 65536;

std::string Utf8(const wchar_t* text) {
  return Utf8FromUtf16(reinterpret_cast<const Utf16*>(text));
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return tolower(static_cast<unsigned char>(x)) == tolower(static_cast<unsigned char>(y));
         });
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.size() >= start.size() && SameText(text.substr(0, start.size()), start);
}

std::string InstanceIdOf(const DeviceTreeApi& api, HDEVINFO set, SP_DEVINFO_DATA& device) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (!api.getInstanceId(set, &device, id, MAX_DEVICE_ID_LEN, nullptr)) return std::string();
  return Utf8(id);
}

std::string IdOfNode(const DeviceTreeApi& api, DEVINST node) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (api.getDeviceId(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return std::string();
  return Utf8(id);
}

std::string TextProperty(const DeviceTreeApi& api, HDEVINFO set, SP_DEVINFO_DATA& device,
                         DWORD property) {
  // One zeroed unit beyond what the call may fill, so that the text ends.
  wchar_t text[PROPERTY_UNITS + 1] = {};
  DWORD type = 0;
  if (!api.getRegistryProperty(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                               PROPERTY_UNITS * sizeof(wchar_t), nullptr) ||
      type != REG_SZ)
    return std::string();
  return Utf8(text);
}

// The port name the driver gives the device in its hardware key, such as COM3.
std::string PortNameOf(const DeviceTreeApi& api, HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = api.openDeviceKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE || key == nullptr) return std::string();
  wchar_t name[PROPERTY_UNITS + 1] = {};
  DWORD type = 0;
  DWORD size = PROPERTY_UNITS * sizeof(wchar_t);
  const LONG status =
      api.queryValue(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  api.closeKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::string();
  return Utf8(name);
}

// USB\VID_1234&PID_ABCD\SERIAL, or USB\VID_1234&PID_ABCD&MI_01\... for an
// interface of a composite device.
struct UsbIdParts {
  std::string vendor;
  std::string product;
  std::string serial;
  int interfaceNumber = -1;
};

std::string HexField(const std::string& token, const char* name) {
  const std::string start = std::string(name) + "_";
  if (!StartsWith(token, start) || token.size() == start.size()) return std::string();
  const std::string digits = token.substr(start.size());
  if (digits.size() > 4 || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return isxdigit(static_cast<unsigned char>(c)) != 0;
      }))
    return std::string();
  return UsbIdHex(static_cast<unsigned>(strtoul(digits.c_str(), nullptr, 16)));
}

bool ParseUsbInstanceId(const std::string& id, UsbIdParts& parts) {
  if (!StartsWith(id, "USB\\")) return false;
  const size_t end = id.find('\\', 4);
  const std::string ids = id.substr(4, end == std::string::npos ? std::string::npos : end - 4);
  for (size_t at = 0; at <= ids.size();) {
    size_t next = ids.find('&', at);
    if (next == std::string::npos) next = ids.size();
    const std::string token = ids.substr(at, next - at);
    if (parts.vendor.empty()) parts.vendor = HexField(token, "VID");
    if (parts.product.empty()) parts.product = HexField(token, "PID");
    const std::string number = HexField(token, "MI");
    if (!number.empty())
      parts.interfaceNumber = static_cast<int>(strtoul(number.c_str(), nullptr, 16));
    at = next + 1;
  }
  if (parts.vendor.empty() || parts.product.empty()) return false;
  // An id the system made up for a device without a serial holds '&'.
  if (parts.interfaceNumber < 0 && end != std::string::npos &&
      id.find('&', end) == std::string::npos)
    parts.serial = id.substr(end + 1);
  return true;
}

// The USB ids of the device or of the USB device above it; false for a device
// that is not on USB.
bool ReadUsbAncestry(const DeviceTreeApi& api, const SP_DEVINFO_DATA& device,
                     Win32UsbCandidate& candidate) {
  DEVINST node = device.DevInst;
  std::string id = candidate.instanceId;
  bool onUsb = false;
  for (int level = 0; level <= USB_LEVELS; ++level) {
    UsbIdParts parts;
    if (ParseUsbInstanceId(id, parts)) {
      onUsb = true;
      if (candidate.vendor.empty()) {
        candidate.vendor = parts.vendor;
        candidate.product = parts.product;
      }
      if (parts.interfaceNumber < 0) {
        candidate.usbInstanceId = id;
        candidate.vendor = parts.vendor;
        candidate.product = parts.product;
        candidate.serial = parts.serial;
        return true;
      }
      if (candidate.interfaceNumber < 0) candidate.interfaceNumber = parts.interfaceNumber;
    }
    DEVINST parent = 0;
    if (api.getParent(&parent, node, 0) != CR_SUCCESS) break;
    node = parent;
    id = IdOfNode(api, node);
  }
  return onUsb;
}

void ReadNames(const DeviceTreeApi& api, HDEVINFO set, SP_DEVINFO_DATA& device,
               Win32UsbCandidate& candidate) {
  candidate.instanceId = InstanceIdOf(api, set, device);
  candidate.friendlyName = TextProperty(api, set, device, SPDRP_FRIENDLYNAME);
  candidate.description = TextProperty(api, set, device, SPDRP_DEVICEDESC);
  candidate.manufacturer = TextProperty(api, set, device, SPDRP_MFG);
  candidate.service = TextProperty(api, set, device, SPDRP_SERVICE);
}

void AddSerialDevices(const DeviceTreeApi& api, std::vector<Win32UsbCandidate>& candidates) {
  HDEVINFO set = api.getClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    if (!api.enumDeviceInfo(set, index, &device)) break;
    Win32UsbCandidate candidate;
    ReadNames(api, set, device, candidate);
    const std::string portName = PortNameOf(api, set, device);
    const bool serialHost =
        SameText(candidate.service, SERIAL_HOST_SERVICE) || StartsWith(portName, "WCEUSBSH");
    if (!serialHost && portName.empty()) continue;
    if (!ReadUsbAncestry(api, device, candidate)) continue;
    candidate.route = serialHost ? Win32Route::SERIAL_HOST : Win32Route::COM_PORT;
    if (!portName.empty()) candidate.path = "\\\\.\\" + portName;
    candidates.push_back(candidate);
  }
  api.destroyInfoList(set);
}

// Every interface of the boot loader's GUID, on USB or not, as the installer
// opens any of them.
void AddWinUsbInterfaces(const DeviceTreeApi& api, std::vector<Win32UsbCandidate>& candidates) {
  HDEVINFO set = api.getClassDevs(&BOOT_LOADER_INTERFACE_GUID, nullptr, nullptr,
                                  DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData = {};
    interfaceData.cbSize = sizeof(interfaceData);
    if (!api.enumDeviceInterfaces(set, nullptr, &BOOT_LOADER_INTERFACE_GUID, index, &interfaceData))
      break;
    DWORD required = 0;
    api.getInterfaceDetail(set, &interfaceData, nullptr, 0, &required, nullptr);
    if (required < DETAIL_FIXED_SIZE || required > DETAIL_MAX_SIZE) continue;
    auto* detail =
        static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(calloc(1, required + sizeof(WCHAR)));
    if (!detail) break;
    detail->cbSize = DETAIL_FIXED_SIZE;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    if (api.getInterfaceDetail(set, &interfaceData, detail, required, nullptr, &device)) {
      Win32UsbCandidate candidate;
      candidate.route = Win32Route::WINUSB;
      candidate.path = Utf8(detail->DevicePath);
      ReadNames(api, set, device, candidate);
      ReadUsbAncestry(api, device, candidate);
      candidates.push_back(candidate);
    }
    free(detail);
  }
  api.destroyInfoList(set);
}

}  // namespace

std::vector<Win32UsbCandidate> Win32UsbCandidates(const DeviceTreeApi& api) {
  std::vector<Win32UsbCandidate> candidates;
  AddSerialDevices(api, candidates);
  AddWinUsbInterfaces(api, candidates);
  // COM10 after COM9: the shorter name first. A serial host device without a
  // name goes last of its kind.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Win32UsbCandidate& a, const Win32UsbCandidate& b) {
                     return std::make_tuple(a.route, a.path.empty(), a.path.size(), a.path) <
                            std::make_tuple(b.route, b.path.empty(), b.path.size(), b.path);
                   });
  return candidates;
}

bool CandidateMatches(const Win32UsbCandidate& candidate, const UsbDeviceId& id) {
  // The system keeps instance ids, and the serial in them, in upper case.
  return candidate.vendor == UsbIdHex(id.vendor) && candidate.product == UsbIdHex(id.product) &&
         (id.serial.empty() || SameText(candidate.serial, id.serial));
}

std::string CandidateUsbId(const Win32UsbCandidate& c) {
  if (c.vendor.empty()) return std::string();
  return c.vendor + ":" + c.product + (c.serial.empty() ? std::string() : ":" + c.serial);
}

std::string CandidateText(const Win32UsbCandidate& c) {
  std::string text = c.path.empty() ? std::string("(no port name)") : c.path;
  text += "  " + (c.vendor.empty() ? std::string("?:?") : c.vendor + ":" + c.product);
  text += "  serial " + (c.serial.empty() ? std::string("-") : c.serial);
  text += "  \"" + (c.friendlyName.empty() ? c.description : c.friendlyName) + "\"";
  text += "  interface " +
          (c.interfaceNumber < 0 ? std::string("-") : std::to_string(c.interfaceNumber));
  text += "  driver " + (c.service.empty() ? std::string("none") : c.service);
  text += c.route == Win32Route::WINUSB ? "  WinUSB route" : "  serial route";
  text += "  " + c.instanceId;
  return text;
}

bool EveryCandidatePath(const std::vector<Win32UsbCandidate>& candidates,
                        std::vector<std::string>& paths, std::string& problem) {
  std::vector<std::string> found;
  for (const Win32UsbCandidate& c : candidates) {
    if (c.path.empty()) {
      problem = "the serial device " + c.instanceId +
                " names no port, so it cannot be told apart from the others";
      return false;
    }
    found.push_back(c.path);
  }
  if (found.empty()) {
    problem = "no device that could be a phone is present";
    return false;
  }
  paths = found;
  return true;
}

bool IsInterfacePath(const std::wstring& name) { return name.compare(0, 4, L"\\\\?\\") == 0; }
