#pragma once
// Which device an installation talks to on a POSIX system, chosen once from
// what the user named: a device path, tcp:HOST:PORT for the virtual phone's
// USB route, a USB id for either USB route, or nothing, which searches USB
// at every try. It tells the engine why a try failed and whether another may
// succeed.
#include <memory>
#include <string>
#include <vector>

#include "engine/transport.h"
#include "platform/posix/port_problem.h"
#include "platform/posix/tcp_transport.h"
#include "platform/posix/termios_serial_transport.h"
#include "platform/posix/usb_search_transport.h"

struct PortRequest {
  std::string port;        // --port as the user wrote it; empty for none
  std::string usbId;       // --usb-id VID:PID[:SERIAL]; empty for none
  bool bootTool = false;   // a boot tool brings the phone: a device that appears wins
  std::string userFolder;  // where the user ran the program, for a relative path
  std::string sysRoot = "/sys";
  std::string devRoot = "/dev";
};

class PosixPortChoice final : public TransportSource {
 public:
  // False with the words for a request that names no device, and for a
  // search that could only guess: several candidates present, no id and no
  // boot tool to tell them apart.
  bool Choose(const PortRequest& request, std::string& problem);

  Transport* CreateTransport() override { return transport_; }
  void LimitNextOpen(uint32_t limitMs) override;
  OpenFailure LastOpenFailure() override;
  std::string OpenedDevice() override;

  // The serial device named with --port, or null.
  TermiosSerialTransport* named() const { return serial_.get(); }
  // The search on USB, or null.
  UsbSearchTransport* search() const { return search_.get(); }
  // What the last failed try came to, and the device it concerned.
  PortProblemKind lastKind() const { return lastKind_; }
  std::string LastPath() const;
  // The device's USB id for a udev rule where the choice knows it.
  std::string LastUsbId() const;
  // The devices' own settings back, from any thread.
  void RestoreSettings();
  // From any thread: the chosen transport's read or write fails soon.
  void Cancel() {
    if (transport_ != nullptr) transport_->Cancel();
  }
  // The device let go of, once no installation uses it.
  void Close();

 private:
  std::unique_ptr<TermiosSerialTransport> serial_;
  std::unique_ptr<TcpTransport> tcp_;
  std::unique_ptr<UsbSearchTransport> search_;
  Transport* transport_ = nullptr;
  UsbDeviceId id_;
  bool byId_ = false;
  PortProblemKind lastKind_ = PortProblemKind::NONE;
};

// Whether path (links followed) is a serial port of a USB device: it gets the
// installer's settle.
bool IsUsbSerialPort(const std::string& path, const std::vector<UsbCandidate>& candidates);
