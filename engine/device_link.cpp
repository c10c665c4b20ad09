#include "engine/device_link.h"

#include <windows.h>

#include <new>

#include "engine/error_log.h"
#include "engine/shared_state.h"

DeviceLink* CreateDeviceLink() {
  DeviceLink* link = new (std::nothrow) DeviceLink;
  if (link == nullptr) {
    LOG_FAILURE("No memory for the device link");
    return nullptr;
  }
  if (!link->ring.Allocate()) {
    LOG_FAILURE("No memory for the receive ring");
    delete link;
    return nullptr;
  }
  return link;
}

unsigned long __stdcall ReaderThreadProc(void* parameter) {
  DeviceLink& link = *static_cast<DeviceLink*>(parameter);
  uint8_t* chunk = link.chunkBuffer;
  uint32_t received = 0;
  while (link.transport->Read(chunk, LINK_CHUNK_SIZE, received)) {
    // A transport that claims more than the chunk holds must not make the ring
    // copy from beyond it.
    if (received > LINK_CHUNK_SIZE) received = LINK_CHUNK_SIZE;
    link.ring.Put(chunk, received);
    // Also after an empty read: every completed read renews the waiter's limit.
    SetEvent(link.dataEvent);
  }
  // The flag first, then the wake-up, so a waiter that wakes sees the flag.
  link.readerEnded.store(true, std::memory_order_release);
  SetEvent(link.dataEvent);
  // The reader never runs its own thread exit: StopReader may end it at any
  // moment, and a thread ended inside its exit (loader lock, heap, TLS clean-up)
  // would leave those locked for the rest of the process. It makes no heap call
  // either; its chunk buffer is left to StopReader.
  for (;;) Sleep(INFINITE);
}

bool StartReader(DeviceLink& link) {
  // Allocated here, on the worker, so that the reader thread never records.
  link.chunkBuffer = new (std::nothrow) uint8_t[LINK_CHUNK_SIZE];
  if (link.chunkBuffer == nullptr) {
    LOG_FAILURE("No memory for the read buffer");
    return false;
  }
  link.dataEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (link.dataEvent == nullptr) {
    delete[] link.chunkBuffer;
    link.chunkBuffer = nullptr;
    LOG_FAILURE("Create data event failed");
    return false;
  }
  link.readerEnded.store(false, std::memory_order_relaxed);
  link.readerThread = CreateThread(nullptr, 0, ReaderThreadProc, &link, 0, nullptr);
  if (link.readerThread == nullptr) {
    CloseHandle(link.dataEvent);
    link.dataEvent = nullptr;
    delete[] link.chunkBuffer;
    link.chunkBuffer = nullptr;
    LOG_FAILURE("Create reader thread failed");
    return false;
  }
  return true;
}

void StopReader(DeviceLink& link) {
  if (link.readerThread == nullptr) return;
  // Ended where it stands: inside Read, storing into the ring, or parked after
  // a failed read, never inside a heap call or its own exit. A reader still
  // reading keeps its chunk buffer, because an outstanding read may still
  // complete into it.
  const bool endedByItself = link.readerEnded.load(std::memory_order_acquire);
  TerminateThread(link.readerThread, 0);
  // Termination completes asynchronously; the event is closed only once the
  // thread can no longer set it.
  WaitForSingleObject(link.readerThread, LINK_WAIT_LIMIT_MS);
  CloseHandle(link.readerThread);
  link.readerThread = nullptr;
  if (endedByItself) {
    delete[] link.chunkBuffer;
    link.chunkBuffer = nullptr;
  }
  CloseHandle(link.dataEvent);
  link.dataEvent = nullptr;
}

bool WaitForMarker(DeviceLink& link, const char marker[4], bool bounded) {
  uint32_t state = 0;
  for (;;) {
    if (link.ring.Buffered() == 0) {
      if (!bounded && link.readerEnded.load(std::memory_order_acquire)) {
        // Whatever the reader stored before it ended is visible now.
        if (link.ring.Buffered() != 0) continue;
        LOG_FAILURE("wait marker fails");
        return false;
      }
      const DWORD result =
          WaitForSingleObject(link.dataEvent, bounded ? LINK_WAIT_LIMIT_MS : INFINITE);
      if (result != WAIT_OBJECT_0) {
        LOG_FAILURE("wait marker fails");
        return false;
      }
      continue;
    }
    uint8_t byte = 0;
    link.ring.Take(&byte, 1);
    // A byte that breaks a partial match is not taken as a new start.
    if (byte != static_cast<uint8_t>(marker[state])) {
      state = 0;
    } else if (++state == 4) {
      return true;
    }
  }
}

bool ReadStatusWord(DeviceLink& link, uint32_t& value) {
  while (link.ring.Buffered() < 4) {
    if (WaitForSingleObject(link.dataEvent, LINK_WAIT_LIMIT_MS) != WAIT_OBJECT_0) return false;
  }
  uint8_t bytes[4];
  link.ring.Take(bytes, 4);
  value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

bool SendBytes(DeviceLink& link, const void* bytes, uint32_t length) {
  return link.transport->Write(static_cast<const uint8_t*>(bytes), length);
}

bool SendTransferBuffer(DeviceLink& link, uint32_t length) {
  const uint8_t* piece = TransferBuffer;
  uint32_t remaining = length;
  while (remaining >= LINK_CHUNK_SIZE) {
    if (!link.transport->Write(piece, LINK_CHUNK_SIZE)) return false;
    piece += LINK_CHUNK_SIZE;
    remaining -= LINK_CHUNK_SIZE;
  }
  if (remaining > 0) return link.transport->Write(piece, remaining);
  return true;
}
