#pragma once
// The layout loader's file access on a POSIX system, relative to the current
// directory. Packages are written for Windows: a '\' in a path separates
// directories, and there are no share modes, so a data file that another
// program holds open passes here.
#include <sys/types.h>

#include <string>

#include "engine/layout_files.h"

class PosixLayoutFiles final : public LayoutFiles {
 public:
  bool OpenConfig() override;
  int32_t ReadConfig(uint8_t* buffer, uint32_t capacity) override;
  void CloseConfig() override;
  bool MeasureDataFile(const Utf16* path, uint64_t& size) override;
  DataPathKind QueryDataPath(const Utf16* path) override;
  std::string ProblemText() override { return problem_; }

 private:
  void Problem(const std::string& path, int error);

  int config_ = -1;
  std::string problem_;
};

// flash.cfg's bytes of a path, widened one to one, back as a POSIX path.
std::string PackagePath(const Utf16* path);

// "NAME is a named pipe, not a file" (or "NAME is a folder") for what stat
// says is no regular file; empty for a regular file.
std::string SpecialFileProblem(const std::string& name, mode_t mode);
