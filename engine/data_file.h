#pragma once
// Reading one partition's data file, one file at a time.
#include <cstdint>
#include <string>

#include "engine/text16.h"

class DataFile {
 public:
  // For reading, while other programs may read it too; false when it cannot
  // be opened.
  virtual bool Open(const Utf16* path) = 0;
  // The full 64-bit size of the open file.
  virtual bool Size(uint64_t& size) = 0;
  // The next length bytes; false unless all of them were read.
  virtual bool Read(uint8_t* buffer, uint32_t length) = 0;
  // Passes over the next length bytes; false unless all of them were there to
  // pass. Reads them into nothing unless the file can seek.
  virtual bool Skip(uint64_t length);
  virtual void Close() = 0;
  // The system's own words for the last failure; empty when it gave none.
  virtual std::string ProblemText() { return std::string(); }

 protected:
  ~DataFile() = default;
};
