#pragma once
// The layout loader's file access through Win32, relative to the current
// directory.
#include <windows.h>

#include "engine/layout_files.h"

class Win32LayoutFiles final : public LayoutFiles {
 public:
  bool OpenConfig() override;
  int32_t ReadConfig(uint8_t* buffer, uint32_t capacity) override;
  void CloseConfig() override;
  bool MeasureDataFile(const Utf16* path, uint64_t& size) override;
  DataPathKind QueryDataPath(const Utf16* path) override;
  std::string ProblemText() override { return problem_; }

 private:
  void Problem(const std::string& path, DWORD error);

  HANDLE config_ = INVALID_HANDLE_VALUE;
  std::string problem_;
};

// What GetFileType's answer makes of an open path: only a disk file is FILE.
DataPathKind KindOfFileType(DWORD type);
