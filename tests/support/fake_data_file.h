#pragma once
// Data files in memory for the partition transfer: contents by path, with a
// size that may differ from them, and reads that fail when asked to.
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/data_file.h"

class FakeDataFile final : public DataFile {
 public:
  struct Image {
    std::vector<uint8_t> bytes;
    uint64_t reportedSize;  // what Size says
  };

  void Add(const std::u16string& path, std::vector<uint8_t> bytes) {
    const uint64_t size = bytes.size();
    images[path] = Image{std::move(bytes), size};
  }

  bool Open(const Utf16* path) override {
    auto it = images.find(path);
    if (it == images.end()) return false;
    open_ = &it->second;
    offset_ = 0;
    reads = 0;
    ++opens;
    return true;
  }
  bool Size(uint64_t& size) override {
    size = open_->reportedSize;
    return true;
  }
  bool Read(uint8_t* buffer, uint32_t length) override {
    ++reads;
    if (onRead) onRead(reads);
    if (reads == failingRead && (failingOpen == 0 || opens == failingOpen)) return false;
    const size_t available = open_->bytes.size() - offset_;
    const size_t n = length < available ? length : available;
    memcpy(buffer, open_->bytes.data() + offset_, n);
    offset_ += n;
    return n == length;
  }
  void Close() override {
    open_ = nullptr;
    ++closes;
  }

  std::map<std::u16string, Image> images;
  uint32_t failingRead = 0;  // number (from 1) of the read that fails; 0 for none
  int failingOpen = 0;       // number (from 1) of the open it fails in; 0 for every open
  uint32_t reads = 0;        // reads of the open file
  // Told the number of each read as it begins, on the reading thread.
  std::function<void(uint32_t)> onRead;
  int opens = 0;
  int closes = 0;

 private:
  Image* open_ = nullptr;
  size_t offset_ = 0;
};
