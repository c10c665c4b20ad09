#pragma once
// Deterministic bytes for images and blocks, different for every seed.
#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> PatternBytes(uint32_t count, uint32_t seed = 0);
// The same bytes into a buffer of the caller's.
void FillPattern(uint8_t* bytes, uint32_t count, uint32_t seed = 0);

// The bytes of a list, as a string for comparing with what a transport carried.
std::string Bytes(std::initializer_list<uint8_t> bytes);
// Four bytes, little-endian.
std::string Word(uint32_t value);
