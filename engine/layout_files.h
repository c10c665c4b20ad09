#pragma once
// The file access the layout loader needs, behind a seam so that the loader
// itself stays free of any system interface.
#include <cstdint>
#include <string>

#include "engine/text16.h"

// What a data path names once links are followed. Only a regular file is data:
// the others either block a read or give no length worth sending.
enum class DataPathKind {
  MISSING,
  DIRECTORY,
  FILE,
  NAMED_PIPE,
  CHARACTER_DEVICE,
  BLOCK_DEVICE,
  SOCKET,
  OTHER,
};

// What is wrong with a path of a kind that is neither a file, a folder nor
// missing, to follow its name ("is a named pipe, not a file"); null for those
// three.
const char* SpecialDataPathProblem(DataPathKind kind);

class LayoutFiles {
 public:
  // flash.cfg in the current directory, opened for shared reading.
  virtual bool OpenConfig() = 0;
  // Up to capacity raw bytes; 0 at the end of the file, negative on failure.
  virtual int32_t ReadConfig(uint8_t* buffer, uint32_t capacity) = 0;
  virtual void CloseConfig() = 0;
  // Opens the data file for exclusive reading, takes its full size and closes
  // it again; false when it cannot be opened or is no regular file. It never
  // waits for a writer or a device.
  virtual bool MeasureDataFile(const Utf16* path, uint64_t& size) = 0;
  // Without opening the path, so that nothing blocks and no device stirs.
  virtual DataPathKind QueryDataPath(const Utf16* path) = 0;
  // The system's own words for the last failure of OpenConfig, ReadConfig or
  // MeasureDataFile; empty when it gave none.
  virtual std::string ProblemText() { return std::string(); }
  // The last MeasureDataFile failed on what the file holds (a malformed
  // image), not on opening it.
  virtual bool ContentRefused() { return false; }

 protected:
  ~LayoutFiles() = default;
};
