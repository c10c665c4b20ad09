#pragma once
// SHA-256, for naming the flash.cfg a phone was flashed from in the
// station's record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
 public:
  Sha256();
  void Add(const uint8_t* data, size_t length);
  // The digest as 64 lower-case hex digits; the hash takes nothing more.
  std::string HexDigest();

 private:
  void Compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pendingLength_ = 0;
  uint64_t totalLength_ = 0;
};

class LayoutFiles;

// flash.cfg's digest as the layout's loader reads it, from a folder or a zip
// alike; empty when it cannot be read.
std::string LayoutSha256(LayoutFiles& files);
