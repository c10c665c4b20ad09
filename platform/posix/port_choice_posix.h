#pragma once
// Which device an installation talks to on a POSIX system, chosen once from
// what the user named: a serial device path, tcp:HOST:PORT for the virtual
// phone's USB route, or nothing, which searches for the one USB serial device
// present at every try. It tells the engine why a try failed and whether
// another may succeed.
#include <memory>
#include <string>
#include <vector>

#include "engine/transport.h"
#include "platform/posix/port_problem.h"
#include "platform/posix/tcp_transport.h"
#include "platform/posix/termios_serial_transport.h"
#include "platform/posix/usb_serial_ports.h"

class PosixPortChoice final : public TransportSource {
 public:
  // port: as the user wrote it; a relative path is taken from userFolder,
  // where the user ran the program. False with the words for text that names
  // no device.
  bool Choose(const std::string& port, const std::string& userFolder, std::string& problem);

  Transport* CreateTransport() override { return transport_; }
  void LimitNextOpen(uint32_t limitMs) override;
  OpenFailure LastOpenFailure() override;
  std::string OpenedDevice() override;

  // The serial device named, or null.
  TermiosSerialTransport* named() const { return serial_.get(); }
  // The search for the only USB serial device, or null.
  UsbSerialTransport* search() const { return search_.get(); }
  // What the last failed try came to, and the device it concerned.
  PortProblemKind lastKind() const { return lastKind_; }
  std::string LastPath() const;
  // The devices' own settings back, from any thread.
  void RestoreSettings();

 private:
  std::unique_ptr<TermiosSerialTransport> serial_;
  std::unique_ptr<TcpTransport> tcp_;
  std::unique_ptr<UsbSerialTransport> search_;
  Transport* transport_ = nullptr;
  PortProblemKind lastKind_ = PortProblemKind::NONE;
};
