#include "engine/protocol.h"

namespace {

// Texts shared by full and partial blocks; index = status. The installer's
// own words, kept as they have always been shown.
const char* const BLOCK_STATUS_TEXTS[] = {
    nullptr,
    nullptr,
    "Partition CRC error",
    nullptr,  // differs between full and partial blocks
    "Partition generic error",
    "Partition receive data error",
    "Wrong block.",
    "Wrong partition.",
    "Block is after end.",
    "SI flash must have all sectors full.",
    "flash write failed.",
};
constexpr uint32_t BLOCK_STATUS_COUNT = sizeof(BLOCK_STATUS_TEXTS) / sizeof(BLOCK_STATUS_TEXTS[0]);

const char* BlockStatusText(uint32_t status, const char* receiveText) {
  if (status == 3) return receiveText;
  if (status < BLOCK_STATUS_COUNT && BLOCK_STATUS_TEXTS[status] != nullptr) {
    return BLOCK_STATUS_TEXTS[status];
  }
  return "Partition unknown error";
}

// The boot loader's verdicts in the installer's own words, kept as they have
// always been shown, misspelling and all: users and support search for them.
const char* const LAYOUT_STATUS_TEXTS[] = {
    nullptr,
    nullptr,
    "Config CRC failed",
    "More than one autosize partition",
    "To many bad blocks",
    "Can't add partition. check size.",
    "Size is too big.",
    "Epic fail.",
};
constexpr uint32_t LAYOUT_STATUS_COUNT =
    sizeof(LAYOUT_STATUS_TEXTS) / sizeof(LAYOUT_STATUS_TEXTS[0]);

}  // namespace

const char* FullBlockStatusText(uint32_t status) {
  return BlockStatusText(status, "Partition receive CRC error");
}

const char* PartialBlockStatusText(uint32_t status) {
  return BlockStatusText(status, "Partition receive error");
}

const char* LayoutStatusText(uint32_t status) {
  if (status < LAYOUT_STATUS_COUNT && LAYOUT_STATUS_TEXTS[status] != nullptr) {
    return LAYOUT_STATUS_TEXTS[status];
  }
  return "Unknown error";
}
