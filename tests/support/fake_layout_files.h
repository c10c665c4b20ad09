#pragma once
// An in-memory stand-in for the loader's file access: flash.cfg as bytes,
// served in chunks of a chosen size, and data paths of chosen kinds and sizes.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "engine/layout_files.h"
#include "tests/support/widen.h"

class FakeLayoutFiles final : public LayoutFiles {
 public:
  // What the exclusive open and the attribute query each say about a path,
  // so that any mix of the two outcomes can be arranged.
  struct DataPath {
    bool openable;
    uint64_t size;
    DataPathKind kind;
  };

  std::string config;
  bool configExists = true;
  uint32_t chunk = 4096;                   // most bytes handed out per read
  size_t failReadsAt = std::string::npos;  // reads fail once this offset is reached
  std::map<std::u16string, DataPath> paths;

  int opens = 0;
  int closes = 0;

  void AddFile(const std::string& path, uint64_t size) {
    paths[Widen(path)] = DataPath{true, size, DataPathKind::FILE};
  }
  void AddPath(const std::string& path, DataPath entry) { paths[Widen(path)] = entry; }

  bool OpenConfig() override {
    if (!configExists) return false;
    ++opens;
    offset_ = 0;
    return true;
  }
  int32_t ReadConfig(uint8_t* buffer, uint32_t capacity) override {
    if (offset_ >= failReadsAt) return -1;
    size_t end = std::min({config.size(), offset_ + std::min(capacity, chunk), failReadsAt});
    size_t n = end - offset_;
    memcpy(buffer, config.data() + offset_, n);
    offset_ = end;
    return static_cast<int32_t>(n);
  }
  void CloseConfig() override { ++closes; }
  bool MeasureDataFile(const Utf16* path, uint64_t& size) override {
    auto it = paths.find(path);
    if (it == paths.end() || !it->second.openable) return false;
    size = it->second.size;
    return true;
  }
  DataPathKind QueryDataPath(const Utf16* path) override {
    auto it = paths.find(path);
    return it == paths.end() ? DataPathKind::MISSING : it->second.kind;
  }

 private:
  size_t offset_ = 0;
};
