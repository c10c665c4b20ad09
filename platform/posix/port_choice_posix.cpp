#include "platform/posix/port_choice_posix.h"

namespace {

constexpr char TCP_PREFIX[] = "tcp:";

}  // namespace

bool IsUsbSerialPort(const std::string& path, const std::vector<UsbCandidate>& candidates) {
  // A path that leads nowhere is no device of any kind.
  const std::string real = ResolvedPath(path);
  if (real.empty()) return false;
  for (const UsbCandidate& candidate : candidates) {
    if (candidate.route == UsbRoute::SERIAL && ResolvedPath(candidate.path) == real) return true;
  }
  return false;
}

bool PosixPortChoice::Choose(const PortRequest& request, std::string& problem) {
  const std::string& port = request.port;
  // Parsed even when a port is named too: the port then picks the device, and the id serves
  // LastUsbId.
  if (!request.usbId.empty()) {
    if (!ParseUsbDeviceId(request.usbId, id_, problem)) {
      problem = "--usb-id " + problem;
      return false;
    }
    byId_ = true;
  }
  // sizeof counts the closing zero, so 5 - 1 = 4 characters are compared.
  if (port.compare(0, sizeof TCP_PREFIX - 1, TCP_PREFIX) == 0) {
    std::string host;
    uint16_t number = 0;
    if (!ParseTcpPort(port, host, number)) {
      problem = "--port " + port + ": expected tcp:HOST:PORT";
      return false;
    }
    tcp_.reset(new TcpTransport(host, number));
    transport_ = tcp_.get();
    return true;
  }
  if (!port.empty()) {
    // A relative port is taken from the user's folder, not the current directory: "dev0" with
    // /home/u gives "/home/u/dev0".
    const std::string path = port[0] == '/' ? port : request.userFolder + "/" + port;
    const bool usb = IsUsbSerialPort(path, UsbCandidates(request.sysRoot, request.devRoot));
    serial_.reset(new TermiosSerialTransport(path, usb ? USB_SERIAL_SETTLE_MS : 0));
    transport_ = serial_.get();
    return true;
  }
  UsbSearch search;
  search.byId = byId_;
  search.id = id_;
  search.preferNew = request.bootTool;
  search.sysRoot = request.sysRoot;
  search.devRoot = request.devRoot;
  search_.reset(new UsbSearchTransport(search));
  const std::vector<UsbCandidate> present = search_->Candidates();
  // No candidate at all is no failure here, as the device may appear by a later try. With an id or
  // a boot tool, several are left to the search.
  if (!byId_ && !request.bootTool && present.size() > 1) {
    problem = "several USB devices could be the phone; choose it with --port or --usb-id:";
    for (const UsbCandidate& candidate : present) problem += "\n  " + CandidateText(candidate);
    return false;
  }
  transport_ = search_.get();
  return true;
}

// Only the TCP route takes the limit; for the others this does nothing.
void PosixPortChoice::LimitNextOpen(uint32_t limitMs) {
  if (tcp_ != nullptr) tcp_->SetOpenLimit(limitMs);
}

OpenFailure PosixPortChoice::LastOpenFailure() {
  OpenFailure failure;
  if (tcp_ != nullptr) {
    // A listener that is not up yet may be by the next try.
    failure.reason = tcp_->problem();
    return failure;
  }
  const PortProblem& problem = serial_ != nullptr ? serial_->problem() : search_->problem();
  // Another try is worthwhile only for a kind that MayAppearLater accepts; the rest end the
  // attempts.
  failure.final = !MayAppearLater(problem.kind);
  failure.reason = problem.text;
  lastKind_ = problem.kind;
  return failure;
}

std::string PosixPortChoice::OpenedDevice() {
  if (tcp_ != nullptr) return tcp_->Name();
  if (search_ != nullptr && search_->chosen().route == UsbRoute::BULK) {
    const UsbDeviceIdentity& device = search_->chosen().device;
    return "usb " + device.vendor + ":" + device.product +
           (device.serial.empty() ? "" : " serial " + device.serial);
  }
  return LastPath();
}

std::string PosixPortChoice::LastPath() const {
  if (serial_ != nullptr) return serial_->path();
  return search_ != nullptr ? search_->chosen().path : std::string();
}

std::string PosixPortChoice::LastUsbId() const {
  if (byId_) return UsbDeviceIdText(id_);
  if (search_ != nullptr && !search_->chosen().path.empty()) {
    return UsbIdentityIdText(search_->chosen().device);
  }
  return std::string();
}

void PosixPortChoice::RestoreSettings() {
  if (serial_ != nullptr) serial_->RestoreSettings();
  if (search_ != nullptr) search_->RestoreSettings();
}

void PosixPortChoice::Close() {
  if (transport_ != nullptr) transport_->Close();
}
