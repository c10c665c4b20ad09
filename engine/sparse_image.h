#pragma once
// Android sparse images: a header and a list of chunks that say how the file
// expands into the bytes a partition receives. Only the format lives here;
// the file is read through the engine's DataFile.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/data_file.h"

constexpr uint32_t SPARSE_MAGIC = 0xED26FF3A;
constexpr uint32_t SPARSE_HEADER_SIZE = 28;
constexpr uint32_t SPARSE_CHUNK_HEADER_SIZE = 12;
// A header or chunk header may announce more bytes than these; the rest is
// skipped, up to this much, so that a damaged size cannot ask for a huge read.
constexpr uint32_t SPARSE_HEADER_LIMIT = 4096;

enum : uint16_t {
  SPARSE_CHUNK_RAW = 0xCAC1,
  SPARSE_CHUNK_FILL = 0xCAC2,
  SPARSE_CHUNK_DONT_CARE = 0xCAC3,
  SPARSE_CHUNK_CRC32 = 0xCAC4,
};

struct SparseHeader {
  uint16_t major;
  uint16_t minor;
  uint16_t headerSize;
  uint16_t chunkHeaderSize;
  uint32_t blockSize;
  uint32_t totalBlocks;
  uint32_t totalChunks;
  uint32_t imageChecksum;  // not checked: writers leave it 0
};

struct SparseChunk {
  uint16_t type;
  uint32_t blocks;
  uint32_t value;    // a fill chunk's pattern, a CRC chunk's checksum
  uint32_t payload;  // bytes after the chunk header: raw data, pattern, checksum
};

struct SparseImage {
  SparseHeader header;
  std::vector<SparseChunk> chunks;
  bool checksummed = false;  // a CRC chunk is among the chunks
};

// The file starts with the sparse magic (length is what it holds).
bool IsSparseStart(const uint8_t* bytes, uint64_t length);

// The header from its first 28 bytes, checked; false with the words.
bool ParseSparseHeader(const uint8_t* bytes, SparseHeader& header, std::string& problem);

// One chunk header checked against the image's header; payload and value are
// left to the caller (value follows the header). false with the words.
bool ParseSparseChunk(const uint8_t* bytes, const SparseHeader& header, uint32_t number,
                      SparseChunk& chunk, std::string& problem);

// The chunk list of an open file whose first header bytes have been read and
// parsed into image.header: every chunk header read and checked, their data
// skipped, each within fileSize, and the blocks and chunks adding up to what
// the header says. Leaves the file at its end. false with the words.
bool ReadSparseChunks(DataFile& file, uint64_t fileSize, SparseImage& image, std::string& problem);

// The bytes the image expands to.
uint64_t ExpandedSize(const SparseHeader& header);

// Standard CRC-32 (as zip and Ethernet), continued from crc (0 to begin).
uint32_t ContinueCrc32(uint32_t crc, const uint8_t* data, uint32_t length);
