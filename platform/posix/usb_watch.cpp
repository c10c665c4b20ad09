#include "platform/posix/usb_watch.h"

#include <set>
#include <utility>

UsbWatch::UsbWatch(DeviceEvents& events, std::vector<UsbDeviceId> ids, std::string sysRoot,
                   std::string devRoot)
    : events_(events),
      ids_(std::move(ids)),
      sysRoot_(std::move(sysRoot)),
      devRoot_(std::move(devRoot)) {}

std::map<std::string, UsbPlug> UsbWatch::Look() const {
  std::map<std::string, UsbPlug> now;
  std::set<std::string> devices;
  for (const UsbCandidate& candidate : UsbCandidates(sysRoot_, devRoot_)) {
    // A bulk interface the kernel drives belongs to a serial adapter.
    if (candidate.route == UsbRoute::BULK && !candidate.driver.empty()) continue;
    bool named = false;
    for (const UsbDeviceId& id : ids_) named = named || CandidateMatches(candidate, id);
    if (!named) continue;
    // Serial ports come first: a device with both is flashed on its port.
    const UsbDeviceIdentity& device = candidate.device;
    const std::string number = std::to_string(device.bus) + ":" + std::to_string(device.address);
    if (!devices.insert(number).second) continue;
    UsbPlug plug;
    plug.candidate = candidate;
    plug.identity = device.serial.empty() ? device.portPath : device.serial;
    now.emplace(plug.identity + "\n" + number, plug);
  }
  return now;
}

DeviceWait UsbWatch::Next(std::vector<UsbPlug>& arrived, std::vector<UsbPlug>& departed,
                          uint32_t timeoutMs) {
  arrived.clear();
  departed.clear();
  if (looked_) {
    DeviceEvent event;
    const DeviceWait wait = events_.Next(event, timeoutMs);
    if (wait != DeviceWait::EVENT) return wait;
    // A plug is a burst of events (the device, its interfaces, its port):
    // one look after those already told.
    DeviceWait more = DeviceWait::EVENT;
    while (more == DeviceWait::EVENT) more = events_.Next(event, 0);
    if (more == DeviceWait::FAILED) return more;
  }
  looked_ = true;
  std::map<std::string, UsbPlug> now = Look();
  for (const auto& one : now) {
    if (present_.count(one.first) == 0) arrived.push_back(one.second);
  }
  for (const auto& one : present_) {
    if (now.count(one.first) == 0) departed.push_back(one.second);
  }
  present_ = std::move(now);
  return DeviceWait::EVENT;
}
