#pragma once
// A partition's data file read from its zip package as the blocks need it,
// inflated as it goes; the library checks each entry's CRC as its end is read.
#include <string>

#include "engine/data_file.h"
#include "platform/zip/zip_archive.h"

class ZipDataFile final : public DataFile {
 public:
  explicit ZipDataFile(std::string archivePath) : path_(std::move(archivePath)) {}
  ~ZipDataFile() { Close(); }

  bool Open(const Utf16* path) override;
  bool Size(uint64_t& size) override;
  bool Read(uint8_t* buffer, uint32_t length) override;
  bool Skip(uint64_t length) override;
  void Close() override;
  std::string ProblemText() override { return problem_; }

 private:
  std::string path_;
  ZipArchive archive_;
  zip_file_t* file_ = nullptr;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  bool stored_ = false;  // kept as it is, so that it can seek
  std::string problem_;
};
