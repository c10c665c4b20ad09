#pragma once
// The loader's file access with every data file measured as the phone
// receives it: a sparse image by its expanded size, checked whole at load, so
// that filesize, the block plan and the layout all count what is sent.
#include <string>

#include "engine/data_file.h"
#include "engine/image_file.h"
#include "engine/layout_files.h"

class ImageLayoutFiles final : public LayoutFiles {
 public:
  ImageLayoutFiles(LayoutFiles& files, DataFile& dataFile) : files_(files), image_(dataFile) {}

  bool OpenConfig() override { return Forwarded(files_.OpenConfig()); }
  int32_t ReadConfig(uint8_t* buffer, uint32_t capacity) override {
    problem_.clear();
    return files_.ReadConfig(buffer, capacity);
  }
  void CloseConfig() override { files_.CloseConfig(); }
  // The system's checks first, then the image's.
  bool MeasureDataFile(const Utf16* path, uint64_t& size) override;
  DataPathKind QueryDataPath(const Utf16* path) override { return files_.QueryDataPath(path); }
  std::string ProblemText() override { return problem_.empty() ? files_.ProblemText() : problem_; }
  bool ContentRefused() override { return malformed_; }

 private:
  bool Forwarded(bool result) {
    problem_.clear();
    return result;
  }

  LayoutFiles& files_;
  ImageFile image_;
  std::string problem_;
  bool malformed_ = false;
};
