#pragma once
// The install engine's end of the conversation with the boot loader: a
// transport, the receive ring filled by a reader thread, and the primitives of
// the protocol.
#include <atomic>
#include <cstdint>

#include "device/transport.h"
#include "engine/byte_ring.h"

constexpr uint32_t LINK_WAIT_LIMIT_MS = 10000;
constexpr uint32_t LINK_CHUNK_SIZE = 8192;

// Where the reader stands; StopReader and the reader hand over through it.
enum ReaderState : uint32_t {
  READER_READING,     // inside the transport's Read, or about to be
  READER_DELIVERING,  // storing into the ring and setting the data event
  READER_STOPPING,    // StopReader asked it to touch nothing of the link again
  READER_PARKED,      // it touches nothing of the link again
};

struct DeviceLink {
  Transport* transport = nullptr;
  ByteRing ring;
  void* dataEvent = nullptr;             // HANDLE, auto-reset
  void* readerThread = nullptr;          // HANDLE
  uint8_t* chunkBuffer = nullptr;        // the reader's; allocated by StartReader
  std::atomic<bool> readerEnded{false};  // set by the reader after its last Read
  std::atomic<uint32_t> readerState{READER_READING};
};

// A new link with its ring allocated, or null (recorded).
DeviceLink* CreateDeviceLink();

unsigned long __stdcall ReaderThreadProc(void* link);
// The chunk buffer, the data event and the reader thread; false (recorded)
// when one of them cannot be had.
bool StartReader(DeviceLink& link);
// Makes the reader stop touching the ring and the data event, then closes the
// event. The reader is never terminated: a thread ended while it holds a lock
// of the system (inside Read, the heap, its own exit) leaves that lock held
// for the rest of the process. A reader waiting in Read stays there and parks
// once that read completes.
void StopReader(DeviceLink& link);
// Consumes bytes up to and including the marker. Bounded: each wait for data
// is limited and an expiry is recorded. Unbounded: fails, recorded, once the
// reader has ended and nothing is left in the ring.
bool WaitForMarker(DeviceLink& link, const char marker[4], bool bounded);
// Four bytes, little-endian; bounded, records nothing.
bool ReadStatusWord(DeviceLink& link, uint32_t& value);
bool SendBytes(DeviceLink& link, const void* bytes, uint32_t length);
// Sends the first length bytes of TransferBuffer in pieces of 8192 bytes.
bool SendTransferBuffer(DeviceLink& link, uint32_t length);
