#pragma once
// Zip packages for tests, written through libzip, each entry stored or
// deflated.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ZipEntry {
  std::string name;
  std::vector<uint8_t> bytes;
  bool deflated;
};

// Fails the test that calls it when the archive cannot be written.
void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);
