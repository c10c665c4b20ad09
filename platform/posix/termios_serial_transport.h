#pragma once
// The phone as a serial device on a POSIX system: a USB serial port such as
// /dev/ttyUSB0 or /dev/ttyACM0, or the slave of a pseudo-terminal. Reads end
// the way the Windows serial transport's do: at most 50 ms for the first byte,
// then 1 ms without a further byte.
#include <string>

#include "engine/transport.h"

class TermiosSerialTransport final : public Transport {
 public:
  explicit TermiosSerialTransport(std::string path) : path_(std::move(path)) {}
  ~TermiosSerialTransport() { Close(); }
  TermiosSerialTransport(const TermiosSerialTransport&) = delete;
  TermiosSerialTransport& operator=(const TermiosSerialTransport&) = delete;

  // Exclusive: a device another transport holds does not open. Closes first
  // when already open; a failed Open leaves nothing open.
  bool Open() override;
  // False on a device without modem lines (a pseudo-terminal).
  bool SetLineState(uint16_t state) override;
  // Must not run while another thread is inside Read or Write.
  void Close() override;
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  bool Write(const uint8_t* buffer, uint32_t length) override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int device_ = -1;
};
