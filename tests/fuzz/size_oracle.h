#pragma once
// An independent reading of flash.cfg for the layout fuzzer: which lines hold
// a partition and what size and data length each must get. Written from the
// file format alone, with arithmetic that cannot overflow, so that a wrap in
// the loader shows up as a difference.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ExpectedEntry {
  bool valid;  // false: the line's size cannot be accepted in any layout
  uint32_t size;
  uint32_t dataLength;
};

// The data file's full size for a path token (only asked for accepted files).
using DataFileSize = std::function<uint64_t(const std::string& path)>;

// One entry per line that holds at least one token, in file order.
std::vector<ExpectedEntry> ExpectedEntries(const uint8_t* config, size_t size,
                                           const DataFileSize& fileSize);
