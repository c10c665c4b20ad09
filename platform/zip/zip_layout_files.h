#pragma once
// The layout loader's file access inside a zip package: flash.cfg and the
// data files' sizes from the archive's central directory, nothing unpacked.
#include <string>

#include "engine/layout_files.h"
#include "platform/zip/zip_archive.h"

class ZipLayoutFiles final : public LayoutFiles {
 public:
  explicit ZipLayoutFiles(std::string archivePath) : path_(std::move(archivePath)) {}
  ~ZipLayoutFiles() { CloseConfig(); }

  bool OpenConfig() override;
  int32_t ReadConfig(uint8_t* buffer, uint32_t capacity) override;
  void CloseConfig() override;
  bool MeasureDataFile(const Utf16* path, uint64_t& size) override;
  DataPathKind QueryDataPath(const Utf16* path) override;
  std::string ProblemText() override { return problem_; }

 private:
  bool Opened();

  std::string path_;
  ZipArchive archive_;
  zip_file_t* config_ = nullptr;
  std::string problem_;
};
