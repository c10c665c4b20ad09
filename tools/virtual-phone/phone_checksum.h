#pragma once
// The boot loader's own checksum of the layout block and of every data block:
// reflected CRC-32 with polynomial 0x04C11DB7, register started at 0, result
// not inverted. Kept apart from the installer's code so that the phone checks
// the installer instead of agreeing with it.
#include <cstddef>
#include <cstdint>

uint32_t PhoneChecksum(const uint8_t* data, size_t length);

// Carries on from the checksum of the bytes before data, so that a block can
// be checked piece by piece as it arrives: PhoneChecksumUpdate(0, ...) is
// PhoneChecksum(...).
uint32_t PhoneChecksumUpdate(uint32_t checksum, const uint8_t* data, size_t length);

// The plain one-table loop, the reference the faster form must agree with.
uint32_t PhoneChecksumBytewise(const uint8_t* data, size_t length);
