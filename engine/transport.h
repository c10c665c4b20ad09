#pragma once
// The byte stream to the phone's boot loader, and where an installation gets
// its one stream from.
#include <cstdint>
#include <string>

// A Write fails once the device has taken no byte for this long: a phone that
// stopped taking data is given up alike on every transport.
constexpr uint32_t WRITE_STALL_LIMIT_MS = 15000;

// The five operations of the stream keep their slot order; what a transport
// adds for its owner (cancelling, its words, its end) follows them.
class Transport {
 public:
  virtual bool Open() = 0;
  virtual bool SetLineState(uint16_t state) = 0;  // bit 0 DTR, bit 1 RTS
  virtual void Close() = 0;
  // True with received 0 is a legal, empty read.
  virtual bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) = 0;
  virtual bool Write(const uint8_t* buffer, uint32_t length) = 0;
  // From any thread: a Read or Write in progress returns false soon (within
  // about 0.1 s), and so does every later one until the next Open.
  virtual void Cancel() = 0;
  // Why the last Read or Write returned false, in the system's own words (a
  // cancel aside); empty when none did since the last Open.
  virtual std::string ProblemText() { return std::string(); }
  virtual ~Transport() = default;
};

// Why a try to open the transport failed.
struct OpenFailure {
  bool final = false;  // no later try can succeed (no permission, not a device, ...)
  std::string reason;  // the device and the system's own words; empty when unknown
};

// Chooses the kind of device once per installation and makes its transport,
// not yet opened; null when none can be made. The source owns what it makes:
// a transport lives as long as its source, which outlives the session.
class TransportSource {
 public:
  virtual Transport* CreateTransport() = 0;
  // Before a try: the longest that try's Open may take. Sources whose opens
  // are short by nature ignore it.
  virtual void LimitNextOpen(uint32_t limitMs) { (void)limitMs; }
  // After a try failed: why, and whether another try may still succeed.
  virtual OpenFailure LastOpenFailure() { return OpenFailure{}; }
  // The device the transport opened, for people and logs; empty when unknown.
  virtual std::string OpenedDevice() { return std::string(); }

 protected:
  ~TransportSource() = default;
};
