#pragma once
// File names for flashed partitions. Partition names are raw bytes from the
// package; the file name keeps letters, digits, '-', '_' and inner single
// dots, and writes every other byte as %XX. The mapping is one-to-one, so
// only an empty name or names differing in letter case can meet; those get
// "~2", "~3", ... ('~' never survives the mapping). No name contains a path
// separator, a control byte or "..", or starts with a dot.
#include <cstdint>
#include <string>
#include <vector>

std::string SafeStem(const uint8_t* name, uint32_t length);

class FileNamer {
 public:
  // stem + ".img", unique among the names this namer gave, ignoring ASCII case.
  std::string Assign(const uint8_t* name, uint32_t length);

 private:
  std::vector<std::string> taken_;  // lower-cased
};
