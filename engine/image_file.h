#pragma once
// A partition's data file as the phone receives it: an Android sparse image
// expanded on the fly, any other file as it is. Opening a sparse image reads
// and checks every chunk header (and, when it carries CRC chunks, every byte
// against them) so that a malformed image is refused before anything of it
// is sent; reading then streams the expansion block by block.
#include <cstdint>
#include <string>

#include "engine/data_file.h"
#include "engine/sparse_image.h"

class ImageFile final : public DataFile {
 public:
  explicit ImageFile(DataFile& file) : file_(file) {}

  bool Open(const Utf16* path) override;
  // The expanded size of a sparse image, else the file's.
  bool Size(uint64_t& size) override;
  bool Read(uint8_t* buffer, uint32_t length) override;
  bool Skip(uint64_t length) override;
  void Close() override;
  std::string ProblemText() override;

  // Of the open file: whether it is a sparse image, and its size on disk.
  bool Sparse() const { return sparse_; }
  uint64_t StoredSize() const { return storedSize_; }
  // The last failure was what the file holds, not reading it.
  bool Malformed() const { return !problem_.empty(); }

 private:
  bool Begin(const Utf16* path);
  bool EnterChunk();
  bool Fail(const std::string& problem);

  DataFile& file_;
  std::string problem_;
  bool sparse_ = false;
  uint64_t storedSize_ = 0;
  // A sparse image's chunks and where the expansion stands.
  SparseImage image_;
  bool checking_ = false;   // while Open checks the CRC chunks
  size_t chunk_ = 0;        // the chunk being expanded
  uint64_t chunkLeft_ = 0;  // its bytes still to come
  uint32_t patternPhase_ = 0;
  uint32_t crc_ = 0;
};
