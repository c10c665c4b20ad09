#include "engine/image_file.h"

#include <cstring>
#include <vector>

#include "engine/little_endian.h"

namespace {

constexpr uint32_t CHECK_PIECE = 65536;

std::string Hex32(uint32_t value) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += HEX[(value >> shift) & 0xF];
  return text;
}

// The pattern from phase on, a few bytes at a time and then by doubling what
// is there, which keeps a long fill at memory speed.
void RepeatPattern(uint8_t* out, uint32_t length, uint32_t value, uint32_t phase) {
  uint8_t pattern[4];
  StoreLittle32(pattern, value);
  uint32_t done = length < 64 ? length : 64;
  for (uint32_t i = 0; i < done; ++i) out[i] = pattern[(phase + i) & 3];
  while (done < length) {
    const uint32_t copy = done < length - done ? done : length - done;
    memcpy(out + done, out, copy);
    done += copy;
  }
}

}  // namespace

bool ImageFile::Fail(const std::string& problem) {
  problem_ = problem;
  return false;
}

bool ImageFile::Open(const Utf16* path) {
  problem_.clear();
  sparse_ = false;
  if (!file_.Open(path)) return false;
  if (!file_.Size(storedSize_)) {
    file_.Close();
    return false;
  }
  if (storedSize_ < SPARSE_HEADER_SIZE) return true;
  uint8_t start[SPARSE_HEADER_SIZE];
  if (!file_.Read(start, SPARSE_HEADER_SIZE)) {
    file_.Close();
    return false;
  }
  // Any other file is read from its start, as if it had not been looked at.
  if (!IsSparseStart(start, SPARSE_HEADER_SIZE)) {
    file_.Close();
    return file_.Open(path);
  }

  std::string words;
  if (!ParseSparseHeader(start, image_.header, words) ||
      !ReadSparseChunks(file_, storedSize_, image_, words)) {
    file_.Close();
    return Fail("a malformed sparse image: " + words);
  }
  sparse_ = true;
  if (!Begin(path)) return false;
  if (!image_.checksummed) return true;

  // Every byte against the CRC chunks before any of them is sent.
  std::vector<uint8_t> piece(CHECK_PIECE);
  checking_ = true;
  bool checked = true;
  for (uint64_t left = ExpandedSize(image_.header); checked && left > 0;) {
    const uint32_t length = left < CHECK_PIECE ? static_cast<uint32_t>(left) : CHECK_PIECE;
    checked = Read(piece.data(), length);
    left -= length;
  }
  while (checked && chunk_ < image_.chunks.size()) checked = EnterChunk();
  checking_ = false;
  if (!checked) {
    const std::string problem = ProblemText();
    Close();
    return Fail(problem);
  }
  return Begin(path);
}

// Back to the first chunk of the sparse image.
bool ImageFile::Begin(const Utf16* path) {
  file_.Close();
  chunk_ = 0;
  chunkLeft_ = 0;
  patternPhase_ = 0;
  crc_ = 0;
  if (!file_.Open(path)) return false;
  if (!file_.Skip(image_.header.headerSize)) {
    file_.Close();
    return false;
  }
  return true;
}

bool ImageFile::Size(uint64_t& size) {
  size = sparse_ ? ExpandedSize(image_.header) : storedSize_;
  return true;
}

// The next chunk's header read again and held against what Open found; a CRC
// chunk checks what came before it.
bool ImageFile::EnterChunk() {
  const SparseHeader& header = image_.header;
  if (chunk_ >= image_.chunks.size()) return Fail("the sparse image has no more chunks");
  const SparseChunk& chunk = image_.chunks[chunk_];
  // Words only for a failure: a chunk that goes well allocates nothing.
  const auto which = [this] {
    return "chunk " + std::to_string(chunk_ + 1) + " of " + std::to_string(image_.chunks.size());
  };
  const bool valued = chunk.type == SPARSE_CHUNK_FILL || chunk.type == SPARSE_CHUNK_CRC32;
  uint8_t bytes[SPARSE_CHUNK_HEADER_SIZE + 4];
  if (!file_.Read(bytes, SPARSE_CHUNK_HEADER_SIZE) ||
      !file_.Skip(header.chunkHeaderSize - SPARSE_CHUNK_HEADER_SIZE) ||
      (valued && !file_.Read(bytes + SPARSE_CHUNK_HEADER_SIZE, 4))) {
    return false;
  }
  SparseChunk now;
  std::string words;
  if (!ParseSparseChunk(bytes, header, static_cast<uint32_t>(chunk_ + 1), now, words) ||
      now.type != chunk.type || now.blocks != chunk.blocks ||
      (valued && LoadLittle32(bytes + SPARSE_CHUNK_HEADER_SIZE) != chunk.value)) {
    return Fail("the sparse image changed since it was opened (" + which() + ")");
  }
  if (chunk.type == SPARSE_CHUNK_CRC32 && crc_ != chunk.value) {
    return Fail(std::string(checking_ ? "a malformed sparse image: " : "") + which() +
                " (CRC32) says " + Hex32(chunk.value) + ", the data before it gives " +
                Hex32(crc_));
  }
  chunkLeft_ = static_cast<uint64_t>(chunk.blocks) * header.blockSize;
  patternPhase_ = 0;
  ++chunk_;
  return true;
}

bool ImageFile::Read(uint8_t* buffer, uint32_t length) {
  if (!sparse_) return file_.Read(buffer, length);
  uint32_t done = 0;
  while (done < length) {
    if (chunkLeft_ == 0) {
      if (!EnterChunk()) return false;
      continue;
    }
    const SparseChunk& chunk = image_.chunks[chunk_ - 1];
    const uint32_t piece =
        chunkLeft_ < length - done ? static_cast<uint32_t>(chunkLeft_) : length - done;
    uint8_t* out = buffer + done;
    if (chunk.type == SPARSE_CHUNK_RAW) {
      if (!file_.Read(out, piece)) return false;
    } else if (chunk.type == SPARSE_CHUNK_FILL) {
      RepeatPattern(out, piece, chunk.value, patternPhase_);
      patternPhase_ = (patternPhase_ + piece) & 3;
    } else {
      memset(out, 0, piece);
    }
    if (image_.checksummed) crc_ = ContinueCrc32(crc_, out, piece);
    chunkLeft_ -= piece;
    done += piece;
  }
  return true;
}

// The expansion read into nothing; a plain file skips as it can.
bool ImageFile::Skip(uint64_t length) {
  return sparse_ ? DataFile::Skip(length) : file_.Skip(length);
}

void ImageFile::Close() {
  file_.Close();
  chunk_ = 0;
  chunkLeft_ = 0;
}

std::string ImageFile::ProblemText() { return problem_.empty() ? file_.ProblemText() : problem_; }
