#pragma once
// The byte stream to the phone's boot loader, and where an installation gets
// its one stream from.
#include <cstdint>

// Exactly five virtual operations, in this slot order; no virtual destructor,
// since no transport is ever destroyed through this interface.
class Transport {
 public:
  virtual bool Open() = 0;
  virtual bool SetLineState(uint16_t state) = 0;  // bit 0 DTR, bit 1 RTS
  virtual void Close() = 0;
  // True with received 0 is a legal, empty read.
  virtual bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) = 0;
  virtual bool Write(const uint8_t* buffer, uint32_t length) = 0;

 protected:
  ~Transport() = default;
};

// Chooses the kind of device once per installation and makes its transport,
// not yet opened; null when none can be made. The transport lives until the
// process ends.
class TransportSource {
 public:
  virtual Transport* CreateTransport() = 0;

 protected:
  ~TransportSource() = default;
};
