#pragma once
// The serial devices on USB of a Linux system, and the transport that opens
// the only one present.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/transport.h"
#include "platform/posix/termios_serial_transport.h"

// devRoot/NAME for every ttyUSB* and ttyACM* whose sysRoot/class/tty/NAME/
// device lies below a device of the usb subsystem, sorted by name. The roots
// let tests describe a system of their own.
std::vector<std::string> UsbSerialPorts(const std::string& sysRoot = "/sys",
                                        const std::string& devRoot = "/dev");

// Every Open looks again, since the phone's port appears only once it has
// switched into its boot loader: with exactly one candidate it opens that one;
// with none or several it fails, and the engine tries again.
class UsbSerialTransport final : public Transport {
 public:
  explicit UsbSerialTransport(std::string sysRoot = "/sys", std::string devRoot = "/dev")
      : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)) {}

  bool Open() override;
  bool SetLineState(uint16_t state) override;
  void Close() override;
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  bool Write(const uint8_t* buffer, uint32_t length) override;

  // The device the last Open chose, empty when it found none or several.
  const std::string& path() const;
  // Why the last Open failed; kind NONE after a successful one.
  const PortProblem& problem() const { return problem_; }
  // The chosen device's own settings back, from any thread (see
  // TermiosSerialTransport::RestoreSettings).
  void RestoreSettings();
  // The candidates when the last Open found several, for telling the user to
  // choose one with --port; empty otherwise. Read these once Open has
  // returned, never while it runs.
  const std::vector<std::string>& ambiguous() const { return ambiguous_; }

 private:
  std::string sysRoot_;
  std::string devRoot_;
  std::unique_ptr<TermiosSerialTransport> port_;
  std::mutex portLock_;  // between RestoreSettings and a new port
  std::vector<std::string> ambiguous_;
  PortProblem problem_;
};
