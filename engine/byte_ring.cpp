#include "engine/byte_ring.h"

#include <cstring>
#include <new>

bool ByteRing::Allocate() {
  if (storage == nullptr) storage = new (std::nothrow) uint8_t[BYTE_RING_SIZE];
  return storage != nullptr;
}

uint32_t ByteRing::Buffered() const {
  return (writePosition.load(std::memory_order_acquire) -
          readPosition.load(std::memory_order_acquire)) &
         (size - 1);
}

uint32_t ByteRing::Put(const uint8_t* bytes, uint32_t count) {
  const uint32_t write = writePosition.load(std::memory_order_relaxed);
  // Acquire: the consumer's copy out of this space is complete before the
  // space is reused.
  const uint32_t read = readPosition.load(std::memory_order_acquire);
  const uint32_t freeSpace = size - 1 - ((write - read) & (size - 1));
  const uint32_t stored = count < freeSpace ? count : freeSpace;
  if (stored == 0) return 0;

  const uint32_t untilEnd = size - write;
  const uint32_t first = stored < untilEnd ? stored : untilEnd;
  memcpy(storage + write, bytes, first);
  if (stored > first) memcpy(storage, bytes + first, stored - first);
  // Release: the bytes are in the storage before the consumer can see them.
  writePosition.store((write + stored) & (size - 1), std::memory_order_release);
  return stored;
}

uint32_t ByteRing::Take(uint8_t* destination, uint32_t count) {
  const uint32_t read = readPosition.load(std::memory_order_relaxed);
  // Acquire: the producer's bytes are visible before they are copied out.
  const uint32_t write = writePosition.load(std::memory_order_acquire);
  const uint32_t buffered = (write - read) & (size - 1);
  const uint32_t taken = count < buffered ? count : buffered;
  if (taken == 0) return 0;

  const uint32_t untilEnd = size - read;
  const uint32_t first = taken < untilEnd ? taken : untilEnd;
  memcpy(destination, storage + read, first);
  if (taken > first) memcpy(destination + first, storage, taken - first);
  // Release: the copy is finished before the producer may overwrite the space.
  readPosition.store((read + taken) & (size - 1), std::memory_order_release);
  return taken;
}
