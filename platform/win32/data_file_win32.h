#pragma once
// A partition's data file read through Win32.
#include <windows.h>

#include "engine/data_file.h"

class Win32DataFile final : public DataFile {
 public:
  bool Open(const Utf16* path) override;
  bool Size(uint64_t& size) override;
  bool Read(uint8_t* buffer, uint32_t length) override;
  bool Skip(uint64_t length) override;
  void Close() override;
  std::string ProblemText() override { return problem_; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::string problem_;
};
