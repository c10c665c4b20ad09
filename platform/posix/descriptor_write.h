#pragma once
// Writing every byte of a buffer to a non-blocking descriptor, for the
// transports that share the 15 s stall limit of the Windows ones.
#include <cstdint>

enum class DescriptorKind {
  DEVICE,  // write()
  SOCKET,  // send() without SIGPIPE
};

// Short writes continue until all bytes are taken. False once the descriptor
// has taken no byte for stallMs, or on an error or hang-up.
bool WriteAllBytes(int descriptor, DescriptorKind kind, const uint8_t* buffer, uint32_t length,
                   uint32_t stallMs);
