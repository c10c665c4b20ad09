#pragma once
// Boot-loader protocol constants and the decoding of its status words.
#include <cstdint>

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

constexpr uint32_t STATUS_SUCCESS = 1;

constexpr uint32_t BLOCK_SIZE = 540672;        // 528 KiB
constexpr uint32_t BLOCK_SIZE_NOSPR = 524288;  // 512 KiB

// Description of a refused block (status other than 1).
const char* FullBlockStatusText(uint32_t status);
const char* PartialBlockStatusText(uint32_t status);
// Description of a refused layout (status after "CFN!" other than 1).
const char* LayoutStatusText(uint32_t status);
