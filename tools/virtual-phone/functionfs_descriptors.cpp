/*
 * Builds the two little-endian byte blocks written to ep0 and judges the control requests that
 * come back. Each builder writes a zero where the total length belongs and fills it in once the
 * block is complete. The request half keeps no state of its own: TakeSetup appends to the caller's
 * ControlRecord, and DataTooEarly later reads the line states from it.
 */
#include "tools/virtual-phone/functionfs_descriptors.h"

#include <cstdio>

namespace {

constexpr uint32_t DESCRIPTORS_MAGIC_V2 = 3;
constexpr uint32_t STRINGS_MAGIC = 2;
constexpr uint32_t HAS_FS_DESC = 1;
constexpr uint32_t HAS_HS_DESC = 2;
constexpr uint8_t INTERFACE = 4;
constexpr uint8_t ENDPOINT = 5;
constexpr uint8_t VENDOR_CLASS = 0xFF;
constexpr uint8_t BULK = 2;
constexpr uint8_t CLASS_INTERFACE_OUT = 0x21;
constexpr uint8_t SET_CONTROL_LINE_STATE = 0x22;
constexpr uint16_t DTR_AND_RTS = 3;
constexpr uint16_t US_ENGLISH = 0x0409;

void Put16(std::vector<uint8_t>& bytes, uint16_t v) {
  bytes.push_back(static_cast<uint8_t>(v));
  bytes.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& bytes, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites bytes 4 to 7, so the magic and a placeholder word must already be there and nothing
// may be appended afterwards. The length counts the header too.
void SetLength(std::vector<uint8_t>& bytes) {
  uint32_t length = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(length >> (8 * i));
}

void PutInterface(std::vector<uint8_t>& bytes, uint16_t packetSize) {
  bytes.insert(bytes.end(), {9, INTERFACE, 0, 0, 2, VENDOR_CLASS, 0, 0, 1});
  for (uint8_t address : {uint8_t{0x81}, uint8_t{0x02}}) {
    bytes.insert(bytes.end(), {7, ENDPOINT, address, BULK});
    Put16(bytes, packetSize);
    bytes.push_back(0);
  }
}

}  // namespace

std::vector<uint8_t> FunctionFsDescriptors() {
  std::vector<uint8_t> bytes;
  Put32(bytes, DESCRIPTORS_MAGIC_V2);
  Put32(bytes, 0);
  Put32(bytes, HAS_FS_DESC | HAS_HS_DESC);
  // Descriptors per speed, full speed first, in the order of the flags: one interface plus two
  // endpoints. PutInterface must append exactly that many; at 9 + 7 + 7 = 23 bytes a speed, the
  // block comes to 20 + 46 = 66 bytes.
  Put32(bytes, 3);
  Put32(bytes, 3);
  PutInterface(bytes, 64);
  PutInterface(bytes, 512);
  SetLength(bytes);
  return bytes;
}

std::vector<uint8_t> FunctionFsStrings(const std::string& interfaceName) {
  std::vector<uint8_t> bytes;
  Put32(bytes, STRINGS_MAGIC);
  Put32(bytes, 0);
  // One string, then one language.
  Put32(bytes, 1);
  Put32(bytes, 1);
  Put16(bytes, US_ENGLISH);
  bytes.insert(bytes.end(), interfaceName.begin(), interfaceName.end());
  bytes.push_back(0);
  SetLength(bytes);
  return bytes;
}

bool TakeSetup(const uint8_t (&setup)[8], ControlRecord& record) {
  uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
  uint16_t length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
  // A matching request that announces a data stage is refused as well.
  if (setup[0] == CLASS_INTERFACE_OUT && setup[1] == SET_CONTROL_LINE_STATE && length == 0) {
    record.lineStates.push_back(value);
    return true;
  }
  std::string hex;
  for (uint8_t b : setup) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", b);
    hex += hex.empty() ? pair : std::string(" ") + pair;
  }
  record.refusedRequests.push_back(hex);
  return false;
}

std::string DataTooEarly(const ControlRecord& record) {
  // Only the latest state counts: 3 followed by 0 is too early again. Higher bits are ignored, so
  // 7 passes.
  if (!record.lineStates.empty() && (record.lineStates.back() & DTR_AND_RTS) == DTR_AND_RTS) {
    return "";
  }
  std::string states;
  for (uint16_t s : record.lineStates) states += (states.empty() ? "" : ", ") + std::to_string(s);
  return "the installer sent data before SET_CONTROL_LINE_STATE 3 (DTR and RTS); line states "
         "so far: " +
         (states.empty() ? std::string("none") : states);
}
