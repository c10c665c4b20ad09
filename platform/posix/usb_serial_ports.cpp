#include "platform/posix/usb_serial_ports.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <new>

namespace {

const char* const NAME_PREFIXES[] = {"ttyUSB", "ttyACM"};

bool HasSerialName(const std::string& name) {
  for (const char* prefix : NAME_PREFIXES) {
    const std::string start = prefix;
    if (name.size() > start.size() && name.compare(0, start.size(), start) == 0) return true;
  }
  return false;
}

// The path with every link resolved; empty when it does not exist.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::string();
  return resolved;
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A USB serial port's device is a USB interface (ttyACM) or a port below one
// (ttyUSB); either way one of its ancestors in the device tree names the usb
// subsystem. The walk stops at the top of sysfs.
bool BelowUsbDevice(const std::string& device, const std::string& top) {
  std::string at = device;
  while (at.size() > top.size() && at.compare(0, top.size(), top) == 0) {
    if (LastComponent(Resolved(at + "/subsystem")) == "usb") return true;
    at = at.substr(0, at.rfind('/'));
  }
  return false;
}

}  // namespace

std::vector<std::string> UsbSerialPorts(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<std::string> names;
  const std::string top = Resolved(sysRoot);
  const std::string ttyClass = sysRoot + "/class/tty";
  DIR* folder = top.empty() ? nullptr : opendir(ttyClass.c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (!HasSerialName(name)) continue;
    const std::string device = Resolved(ttyClass + "/" + name + "/device");
    if (!device.empty() && BelowUsbDevice(device, top)) names.push_back(name);
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(devRoot + "/" + name);
  return paths;
}

bool UsbSerialTransport::Open() {
  // The port of an earlier Open closes with it, so that a retry can reopen it.
  std::lock_guard<std::mutex> hold(portLock_);
  port_.reset();
  ambiguous_.clear();
  problem_ = PortProblem{};
  std::vector<std::string> candidates = UsbSerialPorts(sysRoot_, devRoot_);
  if (candidates.size() != 1) {
    // Either may change while the phone is being switched: tried again.
    problem_.kind = PortProblemKind::NOT_THERE_YET;
    problem_.text = "no USB serial device is present";
    if (candidates.size() > 1) {
      problem_.text = "several USB serial devices are present";
      ambiguous_ = std::move(candidates);
    }
    return false;
  }
  port_.reset(new (std::nothrow) TermiosSerialTransport(candidates.front()));
  if (port_ == nullptr) return false;
  if (port_->Open()) return true;
  problem_ = port_->problem();
  return false;
}

void UsbSerialTransport::RestoreSettings() {
  std::lock_guard<std::mutex> hold(portLock_);
  if (port_ != nullptr) port_->RestoreSettings();
}

bool UsbSerialTransport::SetLineState(uint16_t state) {
  return port_ != nullptr && port_->SetLineState(state);
}

void UsbSerialTransport::Close() {
  if (port_ != nullptr) port_->Close();
}

bool UsbSerialTransport::Read(uint8_t* buffer, uint32_t length, uint32_t& received) {
  received = 0;
  return port_ != nullptr && port_->Read(buffer, length, received);
}

bool UsbSerialTransport::Write(const uint8_t* buffer, uint32_t length) {
  return port_ != nullptr && port_->Write(buffer, length);
}

const std::string& UsbSerialTransport::path() const {
  static const std::string NONE;
  return port_ != nullptr ? port_->path() : NONE;
}
