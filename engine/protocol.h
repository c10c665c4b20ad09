#pragma once
// Boot-loader protocol constants and the decoding of its status words.
#include <cstdint>
#include <string>

// A marker of the protocol: four ASCII bytes on the wire, without the
// terminator of the text it is written as.
class Marker {
 public:
  static constexpr uint32_t LENGTH = 4;

  // Implicit, so that a marker is written as its text: "RDY!".
  constexpr Marker(const char (&text)[LENGTH + 1]) : bytes_{text[0], text[1], text[2], text[3]} {}

  constexpr const char* begin() const { return bytes_; }
  constexpr const char* end() const { return bytes_ + LENGTH; }
  constexpr char operator[](uint32_t index) const { return bytes_[index]; }
  // For people and logs: "RDY!".
  std::string Name() const { return std::string(bytes_, LENGTH); }

 private:
  char bytes_[LENGTH];
};
static_assert(sizeof(Marker) == Marker::LENGTH, "a marker is its four wire bytes");

constexpr Marker MARKER_START("STR!");
constexpr Marker MARKER_READY("RDY!");
constexpr Marker MARKER_DEVICE_ID("DID!");
constexpr Marker MARKER_CONFIG("CFG!");
constexpr Marker MARKER_CONFIG_DONE("CFN!");
constexpr Marker MARKER_PARTITION("PRT!");
constexpr Marker MARKER_NEXT("NXT!");
constexpr Marker MARKER_BLOCK("BLK!");
constexpr Marker MARKER_BLOCK_DONE("EBK!");
constexpr Marker MARKER_PARTITION_DONE("PFM!");
constexpr Marker MARKER_END("EOF!");

// A status word follows its marker as four bytes, little-endian.
constexpr uint32_t STATUS_WORD_LENGTH = 4;

// The word after "EBK!": the boot loader's verdict on one block.
enum BlockStatus : uint32_t {
  BLOCK_ACCEPTED = 1,
  BLOCK_CRC_ERROR = 2,
  BLOCK_RECEIVE_ERROR = 3,  // its words differ between full and partial blocks
  BLOCK_GENERIC_ERROR = 4,
  BLOCK_RECEIVE_DATA_ERROR = 5,
  BLOCK_WRONG_BLOCK = 6,
  BLOCK_WRONG_PARTITION = 7,
  BLOCK_AFTER_END = 8,
  BLOCK_SECTORS_NOT_FULL = 9,
  BLOCK_FLASH_WRITE_FAILED = 10,
};

// The word after "CFN!": the boot loader's verdict on the layout.
enum LayoutStatus : uint32_t {
  LAYOUT_ACCEPTED = 1,
  LAYOUT_CRC_FAILED = 2,
  LAYOUT_TWO_AUTOSIZE = 3,
  LAYOUT_TOO_MANY_BAD_BLOCKS = 4,
  LAYOUT_CANNOT_ADD = 5,
  LAYOUT_TOO_BIG = 6,
  LAYOUT_EPIC_FAIL = 7,
};

// The word after "EOF!": the boot loader's final verdict.
enum EndStatus : uint32_t {
  END_ACCEPTED = 1,
};

constexpr uint32_t BLOCK_SIZE = 540672;        // 528 KiB
constexpr uint32_t BLOCK_SIZE_NOSPR = 524288;  // 512 KiB

// Description of a refused block (any status but BLOCK_ACCEPTED).
const char* FullBlockStatusText(uint32_t status);
const char* PartialBlockStatusText(uint32_t status);
// Description of a refused layout (any status but LAYOUT_ACCEPTED).
const char* LayoutStatusText(uint32_t status);
