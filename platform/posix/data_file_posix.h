#pragma once
// A partition's data file read through POSIX calls; paths as the layout
// loader reads them ('\' separates directories).
#include "engine/data_file.h"

class PosixDataFile final : public DataFile {
 public:
  bool Open(const Utf16* path) override;
  bool Size(uint64_t& size) override;
  bool Read(uint8_t* buffer, uint32_t length) override;
  bool Skip(uint64_t length) override;
  void Close() override;
  std::string ProblemText() override { return problem_; }

 private:
  int file_ = -1;
  std::string problem_;
};
