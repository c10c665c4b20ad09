/*
 * Lists the serial candidates' paths and runs a transport over the only one. Each Open drops the
 * previous port, lists again and goes on only with exactly one path; the other calls pass to that
 * port, or fail while there is none.
 */
#include "platform/posix/usb_serial_ports.h"

#include <new>

#include "platform/posix/usb_devices.h"

std::vector<std::string> UsbSerialPorts(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<std::string> paths;
  for (const UsbCandidate& candidate : UsbCandidates(sysRoot, devRoot)) {
    if (candidate.route == UsbRoute::SERIAL) paths.push_back(candidate.path);
  }
  return paths;
}

bool UsbSerialTransport::Open() {
  // The port of an earlier Open closes with it, so that a retry can reopen it.
  std::lock_guard<std::mutex> hold(portLock_);
  // Reset before the look, so a try that finds none or several leaves path() empty.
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
      // The paths are kept only when there are several, so an empty list with NOT_THERE_YET means
      // none was found.
      ambiguous_ = std::move(candidates);
    }
    return false;
  }
  port_.reset(new (std::nothrow) TermiosSerialTransport(candidates.front()));
  if (port_ == nullptr) return false;
  if (port_->Open()) return true;
  // The port object stays after a failed open, so path() still names the device that was tried.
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

// The static empty string gives the returned reference something lasting to refer to.
const std::string& UsbSerialTransport::path() const {
  static const std::string NONE;
  return port_ != nullptr ? port_->path() : NONE;
}
