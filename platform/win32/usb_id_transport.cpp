#include "platform/win32/usb_id_transport.h"

#include <new>

#include "platform/win32/open_failure_win32.h"
#include "platform/win32/serial_transport.h"
#include "platform/win32/utf8_win32.h"
#include "platform/win32/winusb_transport.h"

UsbIdTransport::UsbIdTransport(UsbDeviceId id, const DeviceTreeApi* tree) : id_(std::move(id)) {
  if (tree != nullptr) {
    tree_ = *tree;
    treeLoaded_ = true;
  }
}

UsbIdTransport::~UsbIdTransport() { Close(); }

bool UsbIdTransport::Choose() {
  if (!treeLoaded_) {
    const char* missing = nullptr;
    if (!LoadDeviceTreeApi(tree_, missing)) {
      problem_ = std::string("the system's device tree cannot be read: ") + missing + " is missing";
      return false;
    }
    treeLoaded_ = true;
  }
  std::vector<Win32UsbCandidate> matching;
  for (const Win32UsbCandidate& candidate : Win32UsbCandidates(tree_)) {
    if (CandidateMatches(candidate, id_)) matching.push_back(candidate);
  }
  if (matching.size() == 1) {
    chosen_ = matching.front();
    return true;
  }
  // Either may change while the phone is being switched: tried again.
  if (matching.empty()) {
    problem_ = "no USB device " + UsbDeviceIdText(id_) + " is present";
  } else {
    problem_ = "several USB devices are " + UsbDeviceIdText(id_);
    ambiguous_ = std::move(matching);
  }
  return false;
}

bool UsbIdTransport::Open() {
  Close();
  {
    // An earlier port goes, also when this Open finds none.
    std::lock_guard<std::mutex> hold(portLock_);
    port_ = nullptr;
    serial_.reset();
    winUsb_.reset();
  }
  chosen_ = Win32UsbCandidate{};
  ambiguous_.clear();
  problem_.clear();
  if (!Choose()) return false;

  Transport* port = nullptr;
  {
    std::lock_guard<std::mutex> hold(portLock_);
    if (chosen_.route == Win32Route::WINUSB) {
      winUsb_.reset(new (std::nothrow) WinUsbTransport);
      if (!winUsb_) return false;
      winUsb_->devicePath = WideFromUtf8(chosen_.path);
      port_ = winUsb_.get();
    } else {
      // A device of the serial host driver that names no port: the
      // installer's own search of its device names.
      serial_.reset(chosen_.path.empty() ? new (std::nothrow) SerialTransport
                                         : new (std::nothrow)
                                               SerialTransport(WideFromUtf8(chosen_.path)));
      if (!serial_) return false;
      port_ = serial_.get();
    }
    port = port_;
  }
  // Unlocked: a Cancel meanwhile ends this open's waits.
  if (port->Open()) return true;
  if (winUsb_) {
    problem_ = WinUsbOpenFailure(*winUsb_, winUsb_->devicePath);
  } else if (!chosen_.path.empty()) {
    problem_ = SerialOpenFailure(*serial_, WideFromUtf8(chosen_.path));
  }
  if (problem_.empty()) problem_ = "no device of the USB serial host driver opened";
  std::lock_guard<std::mutex> hold(portLock_);
  port_ = nullptr;
  return false;
}

std::wstring UsbIdTransport::OpenedName() const {
  if (serial_) return serial_->openedName;
  if (winUsb_ && winUsb_->openedPath) return winUsb_->openedPath;
  return std::wstring();
}

bool UsbIdTransport::SetLineState(uint16_t state) {
  return port_ != nullptr && port_->SetLineState(state);
}

void UsbIdTransport::Close() {
  if (port_ != nullptr) port_->Close();
}

bool UsbIdTransport::Read(uint8_t* buffer, uint32_t length, uint32_t& received) {
  return port_ != nullptr && port_->Read(buffer, length, received);
}

bool UsbIdTransport::Write(const uint8_t* buffer, uint32_t length) {
  return port_ != nullptr && port_->Write(buffer, length);
}

void UsbIdTransport::Cancel() {
  std::lock_guard<std::mutex> hold(portLock_);
  if (port_ != nullptr) port_->Cancel();
}

std::string UsbIdTransport::ProblemText() {
  return port_ != nullptr ? port_->ProblemText() : std::string();
}
