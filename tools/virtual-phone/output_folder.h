#pragma once
// The folder that receives the flashed partitions. Files are created by name
// relative to the folder's descriptor and never through a symbolic link, so
// nothing is written outside it.
#include <string>

class OutputFolder {
 public:
  OutputFolder() = default;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder();

  // Creates the folder (and its parents) when missing.
  bool Open(const std::string& path, std::string& error);

  // A new, empty file for writing, replacing a regular file of that name.
  // name holds no '/'. -1 on failure, with error set.
  int CreateFile(const std::string& name, std::string& error);

 private:
  int fd_ = -1;
};
