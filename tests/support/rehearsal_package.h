#pragma once
// The package of a real installation, every way a partition can be sized:
// the layout and the images that the end-to-end tests flash.
#include <cstdint>
#include <string>
#include <vector>

struct Image {
  std::string file;
  std::vector<uint8_t> bytes;
  uint32_t sent;  // bytes the phone must receive
  std::string partition;
};

// CR LF line ends, comments, a partition without data, one with a full block
// and a 1-byte tail, a nospr one of two blocks exactly, one cut by its size
// and one that sends nothing.
extern const std::string REHEARSAL_CONFIG;
std::vector<Image> RehearsalImages();
