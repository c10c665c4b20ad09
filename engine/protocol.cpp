#include "engine/protocol.h"

namespace {

// The installer's own words, kept as they have always been shown.
const char* BlockStatusText(uint32_t status, const char* receiveText) {
  switch (status) {
    case BLOCK_CRC_ERROR:
      return "Partition CRC error";
    case BLOCK_RECEIVE_ERROR:
      return receiveText;
    case BLOCK_GENERIC_ERROR:
      return "Partition generic error";
    case BLOCK_RECEIVE_DATA_ERROR:
      return "Partition receive data error";
    case BLOCK_WRONG_BLOCK:
      return "Wrong block.";
    case BLOCK_WRONG_PARTITION:
      return "Wrong partition.";
    case BLOCK_AFTER_END:
      return "Block is after end.";
    case BLOCK_SECTORS_NOT_FULL:
      return "SI flash must have all sectors full.";
    case BLOCK_FLASH_WRITE_FAILED:
      return "flash write failed.";
    default:
      return "Partition unknown error";
  }
}

}  // namespace

const char* FullBlockStatusText(uint32_t status) {
  return BlockStatusText(status, "Partition receive CRC error");
}

const char* PartialBlockStatusText(uint32_t status) {
  return BlockStatusText(status, "Partition receive error");
}

// The boot loader's verdicts in the installer's own words, kept as they have
// always been shown, misspelling and all: users and support search for them.
const char* LayoutStatusText(uint32_t status) {
  switch (status) {
    case LAYOUT_CRC_FAILED:
      return "Config CRC failed";
    case LAYOUT_TWO_AUTOSIZE:
      return "More than one autosize partition";
    case LAYOUT_TOO_MANY_BAD_BLOCKS:
      return "To many bad blocks";
    case LAYOUT_CANNOT_ADD:
      return "Can't add partition. check size.";
    case LAYOUT_TOO_BIG:
      return "Size is too big.";
    case LAYOUT_EPIC_FAIL:
      return "Epic fail.";
    default:
      return "Unknown error";
  }
}
