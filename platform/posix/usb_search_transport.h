#pragma once
// The phone found on USB at every try, since it appears only once it has
// switched into its boot loader: its serial port (opened with the installer's
// settle) or its bulk interface (through libusb). Which candidate is the
// phone: the one with the id the user gave; with a boot tool, the one that
// appeared after the search began (before the tool ran) over those present
// before; otherwise the only one. A bulk interface with a kernel driver bound
// counts only when the id names it: the kernel uses it (a serial adapter's).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/transport.h"
#include "platform/posix/port_problem.h"
#include "platform/posix/termios_serial_transport.h"
#include "platform/posix/usb_devices.h"

// A real USB serial device gets this long to settle after it opens.
constexpr uint32_t USB_SERIAL_SETTLE_MS = 2000;

// Opens the bulk route to exactly the device given; null with the problem
// when it does not open.
using BulkOpener = std::function<std::unique_ptr<Transport>(const UsbDeviceIdentity& device,
                                                            PortProblem& problem)>;

struct UsbSearch {
  bool byId = false;
  UsbDeviceId id;
  bool preferNew = false;  // a boot tool brings the phone
  std::string sysRoot = "/sys";
  std::string devRoot = "/dev";
  uint32_t settleMs = USB_SERIAL_SETTLE_MS;
  BulkOpener openBulk;  // empty: through libusb
};

class UsbSearchTransport final : public Transport {
 public:
  // Takes the first look: what is present before the boot tool runs.
  explicit UsbSearchTransport(UsbSearch search);
  ~UsbSearchTransport();
  UsbSearchTransport(const UsbSearchTransport&) = delete;
  UsbSearchTransport& operator=(const UsbSearchTransport&) = delete;

  bool Open() override;
  bool SetLineState(uint16_t state) override;
  void Close() override;
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  bool Write(const uint8_t* buffer, uint32_t length) override;
  void Cancel() override;
  std::string ProblemText() override;

  // The candidates the search counts, as a look now finds them.
  std::vector<UsbCandidate> Candidates() const;
  // The device the last Open chose; empty path when it chose none.
  const UsbCandidate& chosen() const { return chosen_; }
  // The candidates when the last Open found several; empty otherwise. Read
  // once Open has returned, never while it runs.
  const std::vector<UsbCandidate>& ambiguous() const { return ambiguous_; }
  const PortProblem& problem() const { return problem_; }
  // The chosen serial device's own settings back, from any thread.
  void RestoreSettings();

 private:
  bool Choose(std::vector<UsbCandidate> now);

  UsbSearch search_;
  std::vector<UsbCandidate> before_;
  UsbCandidate chosen_;
  std::vector<UsbCandidate> ambiguous_;
  PortProblem problem_;
  std::mutex portLock_;  // between RestoreSettings or Cancel and a new port
  std::unique_ptr<Transport> port_;
  TermiosSerialTransport* serial_ = nullptr;  // port_ when it is a serial port
};

// A candidate in one line for people: path, id, serial, product, interface,
// driver and the stable name.
std::string CandidateText(const UsbCandidate& candidate);
