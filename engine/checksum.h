#pragma once
// Reflected CRC-32 (polynomial 0x04C11DB7) started from 0, no final inversion.
#include <cstdint>

// Sixteen bytes per step through derived tables, long inputs in three lanes;
// bit-identical to the byte-at-a-time form.
uint32_t Checksum32(const void* data, uint32_t length);
// The same continued from the register of the bytes before: Checksum32 of
// A then B is Checksum32From(Checksum32(A), B).
uint32_t Checksum32From(uint32_t before, const void* data, uint32_t length);

// The byte-at-a-time form over the first table: the reference the fast form
// is checked against.
uint32_t Checksum32Bytewise(const void* data, uint32_t length);

// The table of the byte-at-a-time form; entry i is i after eight shift-and-xor
// steps with 0xEDB88320.
const uint32_t* Checksum32Table();
