#pragma once
// The phone as a serial device on a POSIX system: a USB serial port such as
// /dev/ttyUSB0 or /dev/ttyACM0, or the slave of a pseudo-terminal. A read
// waits at most 50 ms for its first byte, as the Windows serial transport's
// do, and then ends as soon as no further byte is waiting.
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <mutex>
#include <string>

#include "engine/transport.h"
#include "platform/posix/cancel_event.h"
#include "platform/posix/port_problem.h"

class TermiosSerialTransport final : public Transport {
 public:
  // settleMs: how long a real device is left to settle after it opens, as the
  // Windows installer leaves its serial devices; 0 for a pseudo-terminal.
  explicit TermiosSerialTransport(std::string path, uint32_t settleMs = 0)
      : path_(std::move(path)), settleMs_(settleMs) {}
  ~TermiosSerialTransport() { Close(); }
  TermiosSerialTransport(const TermiosSerialTransport&) = delete;
  TermiosSerialTransport& operator=(const TermiosSerialTransport&) = delete;

  // Exclusive: a device another transport holds does not open. Closes first
  // when already open; a failed Open leaves nothing open and says why in
  // problem(). The terminal this program runs in is refused before anything
  // touches it. A device with a settle time is left alone that long, checked
  // to be still there, and then what it sent meanwhile is discarded. The
  // device's own settings are saved and put back by Close.
  bool Open() override;
  // False on a device without modem lines (a pseudo-terminal).
  bool SetLineState(uint16_t state) override;
  // Must not run while another thread is inside Read or Write.
  void Close() override;
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  bool Write(const uint8_t* buffer, uint32_t length) override;
  void Cancel() override { cancel_.Fire(); }
  std::string ProblemText() override;

  const std::string& path() const { return path_; }
  // Why the last Open failed; kind NONE after a successful one.
  const PortProblem& problem() const { return problem_; }
  // Puts the device's own settings back while it stays open; from any thread,
  // for a program that ends without closing it.
  void RestoreSettings();

 private:
  bool Fail(PortProblemKind kind, int error);
  void SetTransferProblem(const std::string& text);
  // "the phone's serial device PATH went away: WORDS" when the path no
  // longer names the device that was opened, else "PATH: WHAT failed: WORDS".
  std::string EndWords(const char* what, const std::string& words) const;

  std::string path_;
  uint32_t settleMs_;
  std::atomic<int> device_{-1};
  termios saved_{};
  PortProblem problem_;
  // Between RestoreSettings and the opening and closing of the device.
  std::mutex settingsLock_;
  dev_t openedDevice_ = 0;
  CancelEvent cancel_;
  std::mutex problemLock_;  // between the reader's and the writer's ends
  std::string transferProblem_;
};
