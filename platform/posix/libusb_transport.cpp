#include "platform/posix/libusb_transport.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>

#include "platform/posix/clock_posix.h"
#include "platform/posix/descriptor_write.h"

namespace {

constexpr uint8_t VENDOR_CLASS = 0xff;
constexpr uint8_t REQUEST_TYPE_CLASS_INTERFACE_OUT = 0x21;
constexpr uint8_t REQUEST_SET_CONTROL_LINE_STATE = 0x22;
constexpr uint16_t LINE_RTS = 2;
constexpr uint16_t LINE_DTR_RTS = 3;
constexpr unsigned CONTROL_TIMEOUT_MS = 5000;
constexpr uint32_t READ_PIECE = 8192;
// Each transfer waits this long at most, so that a stop is seen in time.
constexpr unsigned READ_ROUND_MS = 100;
constexpr unsigned WRITE_ROUND_MS = 1000;
// A multiple of every packet size, so that only a buffer's end is short.
constexpr uint32_t LARGEST_TRANSFER = 1u << 30;
// A device that is leaving fails transfers with an I/O error before the
// system has removed it; it is given this long to be gone.
constexpr uint32_t DEPARTURE_MS = 1000;
constexpr uint32_t DEPARTURE_POLL_MS = 50;

std::string Words(int error) {
  return std::string(libusb_strerror(error)) + " (" + libusb_error_name(error) + ")";
}

// Open's view of an error: only a device that is gone or not yet ready may
// still come right at a later try.
PortProblemKind KindOf(int error) {
  switch (error) {
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_TIMEOUT:
    case LIBUSB_ERROR_INTERRUPTED:
      return PortProblemKind::NOT_THERE_YET;
    case LIBUSB_ERROR_ACCESS:
      return PortProblemKind::NO_PERMISSION;
    case LIBUSB_ERROR_BUSY:
      return PortProblemKind::BUSY;
    default:
      return PortProblemKind::OTHER;
  }
}

std::string BaseName(const UsbDeviceIdentity& device) {
  std::string name = "usb " + device.vendor + ":" + device.product;
  if (!device.serial.empty()) name += " serial " + device.serial;
  return name + " (bus " + std::to_string(device.bus) + " device " +
         std::to_string(device.address) + ")";
}

struct BulkInterface {
  int number = -1;
  uint8_t in = 0;
  uint8_t out = 0;
};

// The vendor interface whose alternate setting 0 has exactly one bulk
// endpoint each way; other endpoints do not count.
bool FindBulkInterface(const libusb_config_descriptor& config, BulkInterface& found) {
  for (int index = 0; index < config.bNumInterfaces; ++index) {
    const libusb_interface& interface = config.interface[index];
    for (int setting = 0; setting < interface.num_altsetting; ++setting) {
      const libusb_interface_descriptor& descriptor = interface.altsetting[setting];
      if (descriptor.bAlternateSetting != 0 || descriptor.bInterfaceClass != VENDOR_CLASS) continue;
      BulkInterface bulk;
      unsigned ins = 0;
      unsigned outs = 0;
      for (int e = 0; e < descriptor.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = descriptor.endpoint[e];
        if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) {
          continue;
        }
        if ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
          bulk.in = endpoint.bEndpointAddress;
          ++ins;
        } else {
          bulk.out = endpoint.bEndpointAddress;
          ++outs;
        }
      }
      if (ins == 1 && outs == 1) {
        bulk.number = descriptor.bInterfaceNumber;
        found = bulk;
        return true;
      }
    }
  }
  return false;
}

// With the usbfs node, whose permissions the user may have to change.
std::string CannotOpen(const std::string& name, libusb_device* device, int error) {
  char node[32];
  snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
           libusb_get_device_address(device));
  return name + ": cannot open " + node + ": " + Words(error);
}

bool SendLineState(libusb_device_handle* handle, int interfaceNumber, uint16_t state,
                   int& outcome) {
  outcome = libusb_control_transfer(
      handle, REQUEST_TYPE_CLASS_INTERFACE_OUT, REQUEST_SET_CONTROL_LINE_STATE, state,
      static_cast<uint16_t>(interfaceNumber), nullptr, 0, CONTROL_TIMEOUT_MS);
  return outcome >= 0;
}

}  // namespace

LibusbTransport::LibusbTransport(UsbDeviceIdentity device)
    : device_(std::move(device)), name_(BaseName(device_)) {}

LibusbTransport::~LibusbTransport() {
  Close();
  StopLibrary();
}

bool LibusbTransport::StartLibrary() {
  if (context_ != nullptr) return true;
  const int outcome = libusb_init(&context_);
  if (outcome == 0) return true;
  context_ = nullptr;
  return Fail(PortProblemKind::OTHER, "libusb cannot start: " + Words(outcome));
}

void LibusbTransport::StopLibrary() {
  if (context_ != nullptr) libusb_exit(context_);
  context_ = nullptr;
}

bool LibusbTransport::Fail(PortProblemKind kind, const std::string& text) {
  problem_.kind = kind;
  problem_.text = text;
  return false;
}

bool LibusbTransport::Open() {
  Close();
  problem_ = PortProblem{};
  {
    std::lock_guard<std::mutex> hold(endLock_);
    transferProblem_.clear();
    hungUp_ = false;
  }
  if (OpenDevice()) return true;
  // Without a udev daemon libusb's list of devices never changes: the next
  // try starts it anew to see a device that has appeared or gone since.
  if (MayAppearLater(problem_.kind)) StopLibrary();
  return false;
}

bool LibusbTransport::OpenDevice() {
  if (!StartLibrary()) return false;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context_, &list);
  if (count < 0) {
    return Fail(PortProblemKind::OTHER,
                name_ + ": the USB devices cannot be listed: " + Words(static_cast<int>(count)));
  }
  // Exactly the device the search chose, by where it sits on the bus; its
  // ids are checked only against a device that took its address since.
  libusb_device* device = nullptr;
  for (ssize_t index = 0; index < count && device == nullptr; ++index) {
    if (libusb_get_bus_number(list[index]) == device_.bus &&
        libusb_get_device_address(list[index]) == device_.address) {
      device = list[index];
    }
  }
  libusb_device_descriptor descriptor;
  if (device == nullptr || libusb_get_device_descriptor(device, &descriptor) != 0 ||
      UsbIdHex(descriptor.idVendor) != device_.vendor ||
      UsbIdHex(descriptor.idProduct) != device_.product) {
    libusb_free_device_list(list, 1);
    return Fail(PortProblemKind::NOT_THERE_YET, name_ + ": no such device is present");
  }
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0) {
    libusb_free_device_list(list, 1);
    return Fail(PortProblemKind::NOT_THERE_YET, name_ + ": not configured yet");
  }
  BulkInterface bulk;
  const bool haveBulk = FindBulkInterface(*config, bulk);
  libusb_free_config_descriptor(config);
  if (!haveBulk) {
    libusb_free_device_list(list, 1);
    return Fail(PortProblemKind::NOT_BULK,
                name_ + ": no vendor interface with one bulk IN and one bulk OUT endpoint");
  }
  libusb_device_handle* handle = nullptr;
  const int opened = libusb_open(device, &handle);
  if (opened != 0) {
    const std::string text = CannotOpen(name_, device, opened);
    libusb_free_device_list(list, 1);
    return Fail(KindOf(opened), text);
  }
  libusb_free_device_list(list, 1);

  // A kernel driver bound to the interface (ftdi_sio on an adapter) lets go
  // of it until the release.
  libusb_set_auto_detach_kernel_driver(handle, 1);
  int outcome = libusb_claim_interface(handle, bulk.number);
  if (outcome != 0) {
    libusb_close(handle);
    if (outcome == LIBUSB_ERROR_BUSY) {
      return Fail(PortProblemKind::BUSY,
                  name_ + ": held by another program (" + Words(outcome) + ")");
    }
    return Fail(KindOf(outcome), name_ + ": its interface cannot be claimed: " + Words(outcome));
  }
  // The interface starts at alternate setting 0, so no SET_INTERFACE goes
  // out, as none does on Windows.
  if (!SendLineState(handle, bulk.number, LINE_RTS, outcome) ||
      !SendLineState(handle, bulk.number, LINE_DTR_RTS, outcome)) {
    libusb_release_interface(handle, bulk.number);
    libusb_close(handle);
    return Fail(KindOf(outcome), name_ + ": the line state was refused: " + Words(outcome));
  }
  interfaceNumber_ = bulk.number;
  inEndpoint_ = bulk.in;
  outEndpoint_ = bulk.out;
  std::lock_guard<std::mutex> hold(useLock_);
  handle_ = handle;
  stopping_ = false;
  return true;
}

bool LibusbTransport::BeginUse() {
  std::lock_guard<std::mutex> hold(useLock_);
  if (handle_ == nullptr || stopping_) return false;
  ++users_;
  return true;
}

void LibusbTransport::EndUse() {
  std::lock_guard<std::mutex> hold(useLock_);
  if (--users_ == 0) unused_.notify_all();
}

bool LibusbTransport::SetLineState(uint16_t state) {
  if (!BeginUse()) return false;
  int outcome = 0;
  const bool sent = SendLineState(handle_, interfaceNumber_, state, outcome);
  EndUse();
  return sent;
}

void LibusbTransport::Cancel() { stopping_ = true; }

void LibusbTransport::Close() {
  stopping_ = true;
  libusb_device_handle* handle = nullptr;
  {
    std::unique_lock<std::mutex> hold(useLock_);
    unused_.wait(hold, [this] { return users_ == 0; });
    handle = handle_;
    handle_ = nullptr;
  }
  if (handle == nullptr) return;
  // Gives a detached kernel driver its interface back.
  libusb_release_interface(handle, interfaceNumber_);
  libusb_close(handle);
}

// Whether the device is gone, waiting a little for a departure to show.
bool LibusbTransport::DeviceLeft() {
  PosixClock clock;
  const uint32_t start = clock.NowMs();
  for (;;) {
    int configuration = 0;
    if (libusb_get_configuration(handle_, &configuration) == LIBUSB_ERROR_NO_DEVICE) return true;
    if (stopping_ || clock.NowMs() - start >= DEPARTURE_MS) return false;
    clock.Sleep(DEPARTURE_POLL_MS);
  }
}

void LibusbTransport::EndTransfers(int outcome, const char* what) {
  const bool gone =
      outcome == LIBUSB_ERROR_NO_DEVICE || (outcome == LIBUSB_ERROR_IO && DeviceLeft());
  std::lock_guard<std::mutex> hold(endLock_);
  if (gone) {
    hungUp_ = true;
    // The error it really was: a device that leaves fails transfers with an
    // I/O error as often as with NO_DEVICE.
    transferProblem_ =
        "the phone's USB device went away (" + std::string(libusb_error_name(outcome)) + ")";
  } else {
    transferProblem_ = name_ + ": " + what + " failed: " + Words(outcome);
  }
}

bool LibusbTransport::Read(uint8_t* buffer, uint32_t length, uint32_t& received) {
  received = 0;
  if (!BeginUse()) return false;
  const int piece = static_cast<int>(std::min(length, READ_PIECE));
  bool read = length == 0;
  while (!read && !stopping_) {
    int got = 0;
    const int outcome =
        libusb_bulk_transfer(handle_, inEndpoint_, buffer, piece, &got, READ_ROUND_MS);
    // Bytes that came before an error or the time-out go first; the next
    // read meets the error again.
    if (got > 0) {
      received = static_cast<uint32_t>(got);
      read = true;
    } else if (outcome != 0 && outcome != LIBUSB_ERROR_TIMEOUT &&
               outcome != LIBUSB_ERROR_INTERRUPTED) {
      EndTransfers(outcome, "reading");
      break;
    }
  }
  EndUse();
  return read;
}

bool LibusbTransport::Write(const uint8_t* buffer, uint32_t length) {
  if (!BeginUse()) return false;
  PosixClock clock;
  uint32_t sent = 0;
  uint32_t lastProgress = clock.NowMs();
  bool failed = false;
  while (sent < length && !failed && !stopping_) {
    const int piece = static_cast<int>(std::min(length - sent, LARGEST_TRANSFER));
    int moved = 0;
    // libusb only reads an OUT transfer's bytes.
    const int outcome = libusb_bulk_transfer(
        handle_, outEndpoint_, const_cast<uint8_t*>(buffer + sent), piece, &moved, WRITE_ROUND_MS);
    if (moved > 0) {
      sent += static_cast<uint32_t>(moved);
      lastProgress = clock.NowMs();
    }
    if (outcome == LIBUSB_ERROR_TIMEOUT || outcome == LIBUSB_ERROR_INTERRUPTED) {
      if (clock.NowMs() - lastProgress >= WRITE_STALL_LIMIT_MS) {
        std::lock_guard<std::mutex> hold(endLock_);
        transferProblem_ = name_ + ": writing failed: " + StallWords(WRITE_STALL_LIMIT_MS);
        failed = true;
      }
    } else if (outcome != 0) {
      EndTransfers(outcome, "writing");
      failed = true;
    } else if (moved == 0) {
      // A transfer that moved nothing would repeat for good.
      EndTransfers(LIBUSB_ERROR_OTHER, "writing");
      failed = true;
    }
  }
  EndUse();
  return sent == length && !failed;
}

std::string LibusbTransport::ProblemText() {
  std::lock_guard<std::mutex> hold(endLock_);
  return transferProblem_;
}

bool LibusbTransport::HungUp() const {
  std::lock_guard<std::mutex> hold(endLock_);
  return hungUp_;
}
