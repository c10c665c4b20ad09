#include "platform/posix/usb_devices.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

namespace {

const char* const SERIAL_NAME_PREFIXES[] = {"ttyUSB", "ttyACM"};
constexpr unsigned VENDOR_CLASS = 0xff;
constexpr unsigned ENDPOINT_IN = 0x80;
constexpr unsigned TRANSFER_TYPE_MASK = 0x03;
constexpr unsigned TRANSFER_TYPE_BULK = 0x02;

bool HasSerialName(const std::string& name) {
  for (const char* prefix : SERIAL_NAME_PREFIXES) {
    const std::string start = prefix;
    // The name must go on after the prefix: ttyUSB0 passes, a bare ttyUSB does not.
    if (name.size() > start.size() && name.compare(0, start.size(), start) == 0) return true;
  }
  return false;
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  // A folder that cannot be opened gives an empty list, the same as an empty folder. readdir
  // promises no order, so the names are sorted to make scans repeatable.
  std::vector<std::string> names;
  DIR* opened = opendir(folder.c_str());
  if (opened == nullptr) return names;
  while (const dirent* entry = readdir(opened)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(opened);
  std::sort(names.begin(), names.end());
  return names;
}

// A sysfs attribute without its line end; empty when it cannot be read.
std::string Attribute(const std::string& folder, const char* name) {
  const std::string path = folder + "/" + name;
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) return std::string();
  std::string text;
  char piece[256];
  size_t count = 0;
  while ((count = fread(piece, 1, sizeof piece, file)) > 0) text.append(piece, count);
  fclose(file);
  // Only one line end goes; spaces that belong to a serial or product name stay.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Checks each character first because strtoul by itself would also take leading blanks, a sign or
// a 0x prefix. The limit is tested after value has been written, so value may be used only when
// the result is true.
bool ParseNumber(const std::string& text, int base, unsigned long limit, unsigned long& value) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool digit = base == 16 ? isxdigit(static_cast<unsigned char>(c)) != 0
                                  : isdigit(static_cast<unsigned char>(c)) != 0;
    if (!digit) return false;
  }
  char* end = nullptr;
  value = strtoul(text.c_str(), &end, base);
  return *end == '\0' && value <= limit;
}

std::string SubsystemOf(const std::string& folder) {
  return LastComponent(ResolvedPath(folder + "/subsystem"));
}

// The kernel names a USB interface BUS-PORT:CONFIG.INTERFACE and a USB device
// without a colon.
bool IsUsbInterfaceName(const std::string& folder) {
  return LastComponent(folder).find(':') != std::string::npos;
}

void ReadDeviceFields(const std::string& device, UsbCandidate& candidate) {
  UsbDeviceIdentity& identity = candidate.device;
  unsigned long value = 0;
  if (ParseNumber(Attribute(device, "idVendor"), 16, 0xffff, value)) {
    identity.vendor = UsbIdHex(value);
  }
  if (ParseNumber(Attribute(device, "idProduct"), 16, 0xffff, value)) {
    identity.product = UsbIdHex(value);
  }
  identity.serial = Attribute(device, "serial");
  if (ParseNumber(Attribute(device, "busnum"), 10, UINT_MAX, value)) identity.bus = value;
  if (ParseNumber(Attribute(device, "devnum"), 10, UINT_MAX, value)) identity.address = value;
  identity.portPath = LastComponent(device);
  candidate.productName = Attribute(device, "product");
  candidate.manufacturer = Attribute(device, "manufacturer");
}

void ReadInterfaceFields(const std::string& interface, UsbCandidate& candidate) {
  unsigned long value = 0;
  if (ParseNumber(Attribute(interface, "bInterfaceNumber"), 16, 0xff, value)) {
    candidate.interfaceNumber = static_cast<int>(value);
  }
  candidate.driver = LastComponent(ResolvedPath(interface + "/driver"));
}

// A tty's device is a USB interface (ttyACM) or a port below one (ttyUSB).
// False when no ancestor below the top of sysfs is of the usb subsystem.
bool ReadUsbAncestors(const std::string& device, const std::string& top, UsbCandidate& candidate) {
  bool onUsb = false;
  bool haveInterface = false;
  // Climbs one folder at a time and stops at top. Both paths must have their links resolved, or
  // the prefix test fails at once and nothing is found.
  for (std::string at = device; at.size() > top.size() && at.compare(0, top.size(), top) == 0;
       at = Parent(at)) {
    // For a ttyUSB port the walk passes the port's own folder here, as its subsystem is
    // usb-serial, then meets an interface such as 1-2:1.0, then the device 1-2.
    if (SubsystemOf(at) != "usb") continue;
    onUsb = true;
    if (IsUsbInterfaceName(at)) {
      if (!haveInterface) ReadInterfaceFields(at, candidate);
      haveInterface = true;
      continue;
    }
    ReadDeviceFields(at, candidate);
    // The nearest USB device is the one wanted. Further up come the hubs, whose ids would
    // overwrite it.
    break;
  }
  return onUsb;
}

// Works on the text alone and follows no links: /dev/serial/by-id/../../ttyUSB0 becomes
// /dev/ttyUSB0. Map keys and lookups both pass through it so that they compare equal.
std::string Normal(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

// Where each link of devRoot/serial/by-id points, as devRoot/NAME; the first
// link by name for a port that has several.
std::map<std::string, std::string> ByIdLinks(const std::string& devRoot) {
  std::map<std::string, std::string> links;
  const std::string folder = devRoot + "/serial/by-id";
  for (const std::string& name : FolderEntries(folder)) {
    const std::string link = folder + "/" + name;
    char target[PATH_MAX];
    // readlink adds no terminating zero, so the length it returns marks the end of the target.
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    std::string pointed(target, static_cast<size_t>(length));
    if (pointed[0] != '/') pointed = folder + "/" + pointed;
    // emplace keeps an entry that is already there, and the names come sorted, so the first link
    // wins.
    links.emplace(Normal(pointed), link);
  }
  return links;
}

void AddSerialPorts(const std::string& sysRoot, const std::string& devRoot, const std::string& top,
                    std::vector<UsbCandidate>& candidates) {
  const std::string ttyClass = sysRoot + "/class/tty";
  const std::map<std::string, std::string> byId = ByIdLinks(devRoot);
  for (const std::string& name : FolderEntries(ttyClass)) {
    if (!HasSerialName(name)) continue;
    const std::string device = ResolvedPath(ttyClass + "/" + name + "/device");
    UsbCandidate candidate;
    if (device.empty() || !ReadUsbAncestors(device, top, candidate)) continue;
    candidate.route = UsbRoute::SERIAL;
    candidate.path = devRoot + "/" + name;
    candidate.sysfsPath = ResolvedPath(ttyClass + "/" + name);
    const auto link = byId.find(Normal(candidate.path));
    if (link != byId.end()) candidate.byIdPath = link->second;
    candidates.push_back(candidate);
  }
}

// Exactly one bulk endpoint each way; endpoints of other types do not count.
bool HasOneBulkPipeEachWay(const std::string& interface) {
  unsigned in = 0;
  unsigned out = 0;
  for (const std::string& name : FolderEntries(interface)) {
    if (name.compare(0, 3, "ep_") != 0) continue;
    const std::string endpoint = interface + "/" + name;
    unsigned long address = 0;
    unsigned long attributes = 0;
    if (!ParseNumber(Attribute(endpoint, "bEndpointAddress"), 16, 0xff, address) ||
        !ParseNumber(Attribute(endpoint, "bmAttributes"), 16, 0xff, attributes)) {
      continue;
    }
    // The transfer type is in the low two bits only; the higher bits must not affect the
    // comparison.
    if ((attributes & TRANSFER_TYPE_MASK) != TRANSFER_TYPE_BULK) continue;
    if ((address & ENDPOINT_IN) != 0) {
      ++in;
    } else {
      ++out;
    }
  }
  return in == 1 && out == 1;
}

void AddBulkInterfaces(const std::string& sysRoot, const std::string& devRoot,
                       std::vector<UsbCandidate>& candidates) {
  const std::string bus = sysRoot + "/bus/usb/devices";
  for (const std::string& name : FolderEntries(bus)) {
    if (!IsUsbInterfaceName(name)) continue;
    const std::string interface = ResolvedPath(bus + "/" + name);
    unsigned long classCode = 0;
    if (interface.empty() ||
        !ParseNumber(Attribute(interface, "bInterfaceClass"), 16, 0xff, classCode) ||
        classCode != VENDOR_CLASS || !HasOneBulkPipeEachWay(interface)) {
      continue;
    }
    UsbCandidate candidate;
    candidate.route = UsbRoute::BULK;
    candidate.sysfsPath = interface;
    ReadInterfaceFields(interface, candidate);
    ReadDeviceFields(Parent(interface), candidate);
    // Without its numbers there is no usbfs node to name.
    if (candidate.device.bus == 0 || candidate.device.address == 0) continue;
    char node[32];
    snprintf(node, sizeof node, "/bus/usb/%03u/%03u", candidate.device.bus,
             candidate.device.address);
    candidate.path = devRoot + node;
    candidates.push_back(candidate);
  }
}

std::string CandidateKey(const UsbCandidate& candidate) {
  return candidate.sysfsPath + "\n" + std::to_string(candidate.device.bus) + ":" +
         std::to_string(candidate.device.address) + "\n" + candidate.device.serial;
}

}  // namespace

std::vector<UsbCandidate> UsbCandidates(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<UsbCandidate> candidates;
  const std::string top = ResolvedPath(sysRoot);
  if (top.empty()) return candidates;
  AddSerialPorts(sysRoot, devRoot, top, candidates);
  AddBulkInterfaces(sysRoot, devRoot, candidates);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const UsbCandidate& a, const UsbCandidate& b) {
                     return std::tie(a.route, a.path) < std::tie(b.route, b.path);
                   });
  return candidates;
}

// Keeps the order of after. Candidates that are only in before, such as an unplugged device, are
// not reported.
std::vector<UsbCandidate> AppearedBetween(const std::vector<UsbCandidate>& before,
                                          const std::vector<UsbCandidate>& after) {
  std::set<std::string> known;
  for (const UsbCandidate& candidate : before) known.insert(CandidateKey(candidate));
  std::vector<UsbCandidate> appeared;
  for (const UsbCandidate& candidate : after) {
    if (known.count(CandidateKey(candidate)) == 0) appeared.push_back(candidate);
  }
  return appeared;
}

std::string ResolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::string();
  return resolved;
}

std::string UsbIdentityIdText(const UsbDeviceIdentity& device) {
  const std::string id = device.vendor + ":" + device.product;
  return device.serial.empty() ? id : id + ":" + device.serial;
}

bool CandidateMatches(const UsbCandidate& candidate, const UsbDeviceId& id) {
  const UsbDeviceIdentity& device = candidate.device;
  return device.vendor == UsbIdHex(id.vendor) && device.product == UsbIdHex(id.product) &&
         (id.serial.empty() || device.serial == id.serial);
}

// Several results are normal: two phones of one model, or a single phone offering both a serial
// port and a bulk interface.
std::vector<UsbCandidate> CandidatesMatching(const std::vector<UsbCandidate>& candidates,
                                             const UsbDeviceId& id) {
  std::vector<UsbCandidate> matching;
  for (const UsbCandidate& candidate : candidates) {
    if (CandidateMatches(candidate, id)) matching.push_back(candidate);
  }
  return matching;
}
