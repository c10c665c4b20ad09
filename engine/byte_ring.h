#pragma once
// Receive ring between the reader thread (the one producer) and the install
// worker (the one consumer). No lock: each position has one writer and is
// published with release/acquire order.
#include <atomic>
#include <cstdint>

constexpr uint32_t BYTE_RING_SIZE = 524288;  // a power of two

struct ByteRing {
  ByteRing() = default;
  ~ByteRing() { delete[] storage; }
  ByteRing(const ByteRing&) = delete;
  ByteRing& operator=(const ByteRing&) = delete;

  uint8_t* storage = nullptr;
  std::atomic<uint32_t> writePosition{0};  // written by the producer only
  std::atomic<uint32_t> readPosition{0};   // written by the consumer only
  uint32_t size = BYTE_RING_SIZE;

  bool Allocate();  // the storage, once
  uint32_t Buffered() const;
  uint32_t Put(const uint8_t* bytes, uint32_t count);
  uint32_t Take(uint8_t* destination, uint32_t count);
};
