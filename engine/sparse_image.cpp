#include "engine/sparse_image.h"

#include "engine/checksum.h"
#include "engine/little_endian.h"

namespace {

uint16_t LoadLittle16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

std::string ChunkWords(uint32_t number, const SparseHeader& header) {
  return "chunk " + std::to_string(number) + " of " + std::to_string(header.totalChunks);
}

const char* ChunkTypeName(uint16_t type) {
  switch (type) {
    case SPARSE_CHUNK_RAW:
      return "raw";
    case SPARSE_CHUNK_FILL:
      return "fill";
    case SPARSE_CHUNK_DONT_CARE:
      return "don't-care";
    default:
      return "CRC32";
  }
}

}  // namespace

bool IsSparseStart(const uint8_t* bytes, uint64_t length) {
  return length >= 4 && LoadLittle32(bytes) == SPARSE_MAGIC;
}

bool ParseSparseHeader(const uint8_t* bytes, SparseHeader& header, std::string& problem) {
  header.major = LoadLittle16(bytes + 4);
  header.minor = LoadLittle16(bytes + 6);
  header.headerSize = LoadLittle16(bytes + 8);
  header.chunkHeaderSize = LoadLittle16(bytes + 10);
  header.blockSize = LoadLittle32(bytes + 12);
  header.totalBlocks = LoadLittle32(bytes + 16);
  header.totalChunks = LoadLittle32(bytes + 20);
  header.imageChecksum = LoadLittle32(bytes + 24);
  if (header.major != 1) {
    problem = "format version " + std::to_string(header.major) + "." +
              std::to_string(header.minor) + ", only 1.x is known";
  } else if (header.headerSize < SPARSE_HEADER_SIZE || header.headerSize > SPARSE_HEADER_LIMIT) {
    problem = "a header size of " + std::to_string(header.headerSize) + " bytes";
  } else if (header.chunkHeaderSize < SPARSE_CHUNK_HEADER_SIZE ||
             header.chunkHeaderSize > SPARSE_HEADER_LIMIT) {
    problem = "a chunk header size of " + std::to_string(header.chunkHeaderSize) + " bytes";
  } else if (header.blockSize == 0 || header.blockSize % 4 != 0) {
    problem = "a block size of " + std::to_string(header.blockSize) +
              " bytes, not a positive multiple of 4";
  } else {
    return true;
  }
  return false;
}

bool ParseSparseChunk(const uint8_t* bytes, const SparseHeader& header, uint32_t number,
                      SparseChunk& chunk, std::string& problem) {
  chunk.type = LoadLittle16(bytes);
  chunk.blocks = LoadLittle32(bytes + 4);
  chunk.value = 0;
  const uint32_t total = LoadLittle32(bytes + 8);
  uint64_t payload = 0;
  switch (chunk.type) {
    case SPARSE_CHUNK_RAW:
      payload = static_cast<uint64_t>(chunk.blocks) * header.blockSize;
      break;
    case SPARSE_CHUNK_FILL:
    case SPARSE_CHUNK_CRC32:
      payload = 4;
      break;
    case SPARSE_CHUNK_DONT_CARE:
      break;
    default: {
      static const char HEX[] = "0123456789ABCDEF";
      std::string type = "0x";
      for (int shift = 12; shift >= 0; shift -= 4) type += HEX[(chunk.type >> shift) & 0xF];
      problem = ChunkWords(number, header) + " has the unknown type " + type;
      return false;
    }
  }
  if (chunk.type == SPARSE_CHUNK_CRC32 && chunk.blocks != 0) {
    problem = ChunkWords(number, header) + " (CRC32) covers " + std::to_string(chunk.blocks) +
              " blocks, not 0";
    return false;
  }
  if (header.chunkHeaderSize + payload != total) {
    problem = ChunkWords(number, header) + " (" + ChunkTypeName(chunk.type) + ", " +
              std::to_string(chunk.blocks) + " blocks) says " + std::to_string(total) +
              " bytes, its header and data take " +
              std::to_string(header.chunkHeaderSize + payload);
    return false;
  }
  chunk.payload = static_cast<uint32_t>(payload);
  return true;
}

bool ReadSparseChunks(DataFile& file, uint64_t fileSize, SparseImage& image, std::string& problem) {
  const SparseHeader& header = image.header;
  image.chunks.clear();
  image.checksummed = false;
  if (!file.Skip(header.headerSize - SPARSE_HEADER_SIZE)) {
    problem = "its header cannot be read: " + file.ProblemText();
    return false;
  }
  uint64_t offset = header.headerSize;
  uint64_t blocks = 0;
  uint8_t bytes[SPARSE_CHUNK_HEADER_SIZE + 4];
  for (uint32_t number = 1; offset < fileSize; ++number) {
    if (number > header.totalChunks) {
      problem = std::to_string(fileSize - offset) + " bytes follow the last of its " +
                std::to_string(header.totalChunks) + " chunks";
      return false;
    }
    if (fileSize - offset < header.chunkHeaderSize) {
      problem = ChunkWords(number, header) + ": its header runs past the end of the file";
      return false;
    }
    SparseChunk chunk;
    if (!file.Read(bytes, SPARSE_CHUNK_HEADER_SIZE) ||
        !file.Skip(header.chunkHeaderSize - SPARSE_CHUNK_HEADER_SIZE)) {
      problem = ChunkWords(number, header) + " cannot be read: " + file.ProblemText();
      return false;
    }
    if (!ParseSparseChunk(bytes, header, number, chunk, problem)) return false;
    offset += header.chunkHeaderSize;
    if (fileSize - offset < chunk.payload) {
      problem = ChunkWords(number, header) + " runs past the end of the file: it needs " +
                std::to_string(chunk.payload) + " bytes at offset " + std::to_string(offset) +
                ", the file holds " + std::to_string(fileSize);
      return false;
    }
    const bool valued = chunk.type == SPARSE_CHUNK_FILL || chunk.type == SPARSE_CHUNK_CRC32;
    if (!(valued ? file.Read(bytes + SPARSE_CHUNK_HEADER_SIZE, 4) : file.Skip(chunk.payload))) {
      problem = ChunkWords(number, header) + " cannot be read: " + file.ProblemText();
      return false;
    }
    if (valued) chunk.value = LoadLittle32(bytes + SPARSE_CHUNK_HEADER_SIZE);
    if (chunk.type == SPARSE_CHUNK_CRC32) image.checksummed = true;
    offset += chunk.payload;
    blocks += chunk.blocks;
    image.chunks.push_back(chunk);
  }
  if (image.chunks.size() != header.totalChunks) {
    problem = "the file ends after " + std::to_string(image.chunks.size()) + " of its " +
              std::to_string(header.totalChunks) + " chunks";
    return false;
  }
  if (blocks != header.totalBlocks) {
    problem = "its chunks hold " + std::to_string(blocks) + " blocks, its header says " +
              std::to_string(header.totalBlocks);
    return false;
  }
  return true;
}

uint64_t ExpandedSize(const SparseHeader& header) {
  return static_cast<uint64_t>(header.totalBlocks) * header.blockSize;
}

uint32_t ContinueCrc32(uint32_t crc, const uint8_t* data, uint32_t length) {
  return ~Checksum32From(~crc, data, length);
}
