#pragma once
// The install engine's end of the conversation with the boot loader: a
// transport, the receive ring filled by a reader thread, and the primitives of
// the protocol.
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/byte_ring.h"
#include "engine/clock.h"
#include "engine/error_log.h"
#include "engine/link_threads.h"
#include "engine/protocol.h"
#include "engine/transport.h"

constexpr uint32_t LINK_WAIT_LIMIT_MS = 10000;
constexpr uint32_t LINK_CHUNK_SIZE = 8192;

enum class MarkerWait {
  BOUNDED,    // fails once LINK_WAIT_LIMIT_MS have passed without the marker
  UNBOUNDED,  // ends only with the marker or with the reader
};

struct DeviceLink;

// The reader thread's body: reads until a Read fails, as every Read does once
// StopReader has cancelled the transport.
struct LinkReader final : ThreadBody {
  explicit LinkReader(DeviceLink& owner) : link(owner) {}
  void Run() override;
  DeviceLink& link;
};

struct DeviceLink {
  DeviceLink(ErrorLog& errorLog, LinkThreads& linkThreads, Clock& linkClock)
      : log(errorLog), threads(linkThreads), clock(linkClock), reader(*this) {}
  // Stops the reader first; the transport is its source's.
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  ErrorLog& log;
  LinkThreads& threads;
  Clock& clock;
  Transport* transport = nullptr;
  ByteRing ring;
  WakeSignal* dataSignal = nullptr;  // auto-reset; made by StartReader
  LinkReader reader;
  JoinableThread* readerThread = nullptr;  // while a reader runs or is to be joined
  uint8_t* chunkBuffer = nullptr;          // the reader's; allocated by StartReader
  std::atomic<bool> readerEnded{false};    // set by the reader after its last Read
};

// A new link with its ring allocated, or null (recorded). Deleting it stops
// its reader.
DeviceLink* CreateDeviceLink(ErrorLog& log, LinkThreads& threads, Clock& clock);

// The chunk buffer, the data signal and the reader thread; false (recorded)
// when one of them cannot be had.
bool StartReader(DeviceLink& link);
// Cancels the transport, so that a Read in progress returns, joins the reader
// and then frees its buffer and closes the signal. The reader is never ended
// from outside: a thread ended while it holds a lock of the system (inside
// Read, in the heap) leaves that lock held for the rest of the process. The
// transport stays open; nothing of the link uses it afterwards.
void StopReader(DeviceLink& link);
// Consumes bytes up to and including the marker. Both kinds fail, recorded,
// at once when the reader has ended and the ring holds no byte. Bounded: also
// once LINK_WAIT_LIMIT_MS have passed since the wait began, whatever other
// bytes or empty reads came meanwhile.
bool WaitForMarker(DeviceLink& link, const Marker& marker, MarkerWait wait);
// Four bytes, little-endian, within LINK_WAIT_LIMIT_MS of the call; false at
// once when the reader has ended with fewer buffered. Records nothing.
bool ReadStatusWord(DeviceLink& link, uint32_t& value);
bool SendBytes(DeviceLink& link, const void* bytes, uint32_t length);
// ": " and the transport's words for its last failed Read or Write; empty when
// it has none, so that a cause reads whole either way.
std::string LinkProblem(const DeviceLink& link);
bool SendMarker(DeviceLink& link, const Marker& marker);
// Sends the first length bytes of buffer in pieces of 8192 bytes.
bool SendTransferBuffer(DeviceLink& link, const uint8_t* buffer, uint32_t length);
