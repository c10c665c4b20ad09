#pragma once
// The wire as the boot loader knows it: its markers, its success word, the
// block sizes and the little-endian words. Written apart from the installer's
// definitions, so that the phone checks the installer instead of agreeing
// with it.
#include <cstdint>
#include <cstdio>
#include <string>

constexpr char MARKER_START[4] = {'S', 'T', 'R', '!'};
constexpr char MARKER_READY[4] = {'R', 'D', 'Y', '!'};
constexpr char MARKER_DEVICE_ID[4] = {'D', 'I', 'D', '!'};
constexpr char MARKER_CONFIG[4] = {'C', 'F', 'G', '!'};
constexpr char MARKER_CONFIG_DONE[4] = {'C', 'F', 'N', '!'};
constexpr char MARKER_PARTITION[4] = {'P', 'R', 'T', '!'};
constexpr char MARKER_NEXT[4] = {'N', 'X', 'T', '!'};
constexpr char MARKER_BLOCK[4] = {'B', 'L', 'K', '!'};
constexpr char MARKER_BLOCK_DONE[4] = {'E', 'B', 'K', '!'};
constexpr char MARKER_PARTITION_DONE[4] = {'P', 'F', 'M', '!'};
constexpr char MARKER_END[4] = {'E', 'O', 'F', '!'};

// The status word of every verdict that accepts.
constexpr uint32_t STATUS_SUCCESS = 1;

constexpr uint32_t BLOCK_SIZE = 540672;        // 528 KiB
constexpr uint32_t BLOCK_SIZE_NOSPR = 524288;  // 512 KiB

inline uint32_t LittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// "0x0000ABCD", as the phone's log and verdicts show a checksum.
inline std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}
