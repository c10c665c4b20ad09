#include "platform/posix/port_choice_posix.h"

namespace {

constexpr char TCP_PREFIX[] = "tcp:";

}  // namespace

bool PosixPortChoice::Choose(const std::string& port, const std::string& userFolder,
                             std::string& problem) {
  if (port.empty()) {
    search_.reset(new UsbSerialTransport);
    transport_ = search_.get();
  } else if (port.compare(0, sizeof TCP_PREFIX - 1, TCP_PREFIX) == 0) {
    std::string host;
    uint16_t number = 0;
    if (!ParseTcpPort(port, host, number)) {
      problem = "--port " + port + ": expected tcp:HOST:PORT";
      return false;
    }
    tcp_.reset(new TcpTransport(host, number));
    transport_ = tcp_.get();
  } else {
    serial_.reset(new TermiosSerialTransport(port[0] == '/' ? port : userFolder + "/" + port));
    transport_ = serial_.get();
  }
  return true;
}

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
  failure.final = !MayAppearLater(problem.kind);
  failure.reason = problem.text;
  lastKind_ = problem.kind;
  return failure;
}

std::string PosixPortChoice::OpenedDevice() {
  if (tcp_ != nullptr) return tcp_->Name();
  return LastPath();
}

std::string PosixPortChoice::LastPath() const {
  if (serial_ != nullptr) return serial_->path();
  return search_ != nullptr ? search_->path() : std::string();
}

void PosixPortChoice::RestoreSettings() {
  if (serial_ != nullptr) serial_->RestoreSettings();
  if (search_ != nullptr) search_->RestoreSettings();
}
