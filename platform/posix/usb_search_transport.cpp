#include "platform/posix/usb_search_transport.h"

#include <new>
#include <utility>

#include "platform/posix/termios_serial_transport.h"
#ifdef ORLIX_HAVE_LIBUSB
#include "platform/posix/libusb_transport.h"
#endif

namespace {

// With an id, a bound driver does not matter. Without one, a bulk interface that has a driver is
// dropped, while a serial port counts whatever its driver.
bool Counts(const UsbCandidate& candidate, const UsbSearch& search) {
  if (search.byId) return CandidateMatches(candidate, search.id);
  return candidate.route == UsbRoute::SERIAL || candidate.driver.empty();
}

std::vector<UsbCandidate> Counted(const std::vector<UsbCandidate>& all, const UsbSearch& search) {
  std::vector<UsbCandidate> counted;
  for (const UsbCandidate& candidate : all) {
    if (Counts(candidate, search)) counted.push_back(candidate);
  }
  return counted;
}

}  // namespace

std::string CandidateText(const UsbCandidate& c) {
  std::string text = c.path + "  " + c.device.vendor + ":" + c.device.product;
  text += "  serial " + (c.device.serial.empty() ? std::string("-") : c.device.serial);
  text += "  \"" + c.productName + "\"";
  text += "  interface " +
          (c.interfaceNumber < 0 ? std::string("?") : std::to_string(c.interfaceNumber));
  text += "  driver " + (c.driver.empty() ? std::string("none") : c.driver);
  text += c.route == UsbRoute::SERIAL ? "  serial route" : "  bulk route";
  if (!c.byIdPath.empty()) text += "  " + c.byIdPath;
  return text;
}

namespace {

std::unique_ptr<Transport> OpenThroughLibusb(const UsbDeviceIdentity& device,
                                             PortProblem& problem) {
#ifdef ORLIX_HAVE_LIBUSB
  std::unique_ptr<LibusbTransport> bulk(new (std::nothrow) LibusbTransport(device));
  if (bulk == nullptr) return nullptr;
  if (bulk->Open()) return bulk;
  problem = bulk->problem();
  return nullptr;
#else
  problem.kind = PortProblemKind::OTHER;
  problem.text =
      "usb " + UsbIdentityIdText(device) + ": the bulk route needs libusb, which this build lacks";
  return nullptr;
#endif
}

}  // namespace

UsbSearchTransport::UsbSearchTransport(UsbSearch search)
    : search_(std::move(search)), before_(Candidates()) {
  if (!search_.openBulk) search_.openBulk = OpenThroughLibusb;
}

UsbSearchTransport::~UsbSearchTransport() { Close(); }

std::vector<UsbCandidate> UsbSearchTransport::Candidates() const {
  return Counted(UsbCandidates(search_.sysRoot, search_.devRoot), search_);
}

bool UsbSearchTransport::Choose(std::vector<UsbCandidate> now) {
  std::vector<UsbCandidate> pick = now;
  if (search_.preferNew) {
    // before_ stays as the constructor took it, so a device that appeared during an earlier try
    // still counts as new. With two old devices and one new, the new one is picked; with nothing
    // new, all present ones stay in the running.
    const std::vector<UsbCandidate> appeared = AppearedBetween(before_, now);
    if (!appeared.empty()) pick = appeared;
  }
  if (pick.size() == 1) {
    chosen_ = pick.front();
    return true;
  }
  // Either may change while the phone is being switched: tried again.
  problem_.kind = PortProblemKind::NOT_THERE_YET;
  if (pick.empty()) {
    problem_.text = search_.byId ? "no USB device " + UsbDeviceIdText(search_.id) + " is present"
                                 : "no USB serial device or bulk interface of a phone is present";
  } else {
    problem_.text = "several USB devices could be the phone";
    ambiguous_ = std::move(pick);
  }
  return false;
}

bool UsbSearchTransport::Open() {
  {
    // The port of an earlier Open closes with it, so that a retry can reopen it.
    std::lock_guard<std::mutex> hold(portLock_);
    port_.reset();
    serial_ = nullptr;
  }
  chosen_ = UsbCandidate{};
  ambiguous_.clear();
  problem_ = PortProblem{};
  if (!Choose(Candidates())) return false;

  if (chosen_.route == UsbRoute::SERIAL) {
    std::unique_ptr<TermiosSerialTransport> serial(
        new (std::nothrow) TermiosSerialTransport(chosen_.path, search_.settleMs));
    if (serial == nullptr) return false;
    if (!serial->Open()) {
      problem_ = serial->problem();
      return false;
    }
    std::lock_guard<std::mutex> hold(portLock_);
    serial_ = serial.get();
    port_ = std::move(serial);
    return true;
  }
  std::unique_ptr<Transport> bulk = search_.openBulk(chosen_.device, problem_);
  if (bulk == nullptr) return false;
  std::lock_guard<std::mutex> hold(portLock_);
  port_ = std::move(bulk);
  return true;
}

bool UsbSearchTransport::SetLineState(uint16_t state) {
  return port_ != nullptr && port_->SetLineState(state);
}

// The holder survives until the next Open or the destructor; only the transport inside is closed.
void UsbSearchTransport::Close() {
  if (port_ != nullptr) port_->Close();
}

bool UsbSearchTransport::Read(uint8_t* buffer, uint32_t length, uint32_t& received) {
  received = 0;
  return port_ != nullptr && port_->Read(buffer, length, received);
}

bool UsbSearchTransport::Write(const uint8_t* buffer, uint32_t length) {
  return port_ != nullptr && port_->Write(buffer, length);
}

void UsbSearchTransport::Cancel() {
  std::lock_guard<std::mutex> hold(portLock_);
  if (port_ != nullptr) port_->Cancel();
}

std::string UsbSearchTransport::ProblemText() {
  return port_ != nullptr ? port_->ProblemText() : std::string();
}

void UsbSearchTransport::RestoreSettings() {
  std::lock_guard<std::mutex> hold(portLock_);
  if (serial_ != nullptr) serial_->RestoreSettings();
}
