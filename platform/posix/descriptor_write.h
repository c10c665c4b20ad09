#pragma once
// Writing every byte of a buffer to a non-blocking descriptor, for the
// transports that share the write stall limit of the Windows ones.
#include <cstdint>
#include <string>

#include "platform/posix/cancel_event.h"

enum class DescriptorKind {
  DEVICE,  // write()
  SOCKET,  // send() without SIGPIPE
};

// Short writes continue until all bytes are taken. False once the descriptor
// has taken no byte for stallMs, on an error or hang-up, and within about
// 0.1 s of a cancel; problem then says why (empty for the cancel).
bool WriteAllBytes(int descriptor, DescriptorKind kind, const uint8_t* buffer, uint32_t length,
                   uint32_t stallMs, const CancelEvent& cancel, std::string& problem);

// "the device took no byte for 15 s" for a stall limit of 15000 ms.
std::string StallWords(uint32_t stallMs);
