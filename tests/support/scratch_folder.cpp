/*
 * Creates uniquely named temporary folders and reads or writes whole binary files, reporting
 * failure by an empty path or false.
 */
#include "tests/support/scratch_folder.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

fs::path MakeScratchFolder(const std::string& prefix) {
  static std::atomic<uint32_t> counter{0};
  // Distinct across processes that run side by side: the start time and a
  // counter name the folder, and create_directory refuses an existing one.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::error_code error;
  // The overload with an error code reports a failure here instead of throwing.
  const fs::path temp = fs::temp_directory_path(error);
  if (error) return fs::path();
  for (uint32_t attempt = 0; attempt < 1000; ++attempt) {
    const fs::path folder =
        temp / (prefix + "-" + std::to_string(stamp) + "-" + std::to_string(counter.fetch_add(1)));
    // False means an existing folder or an error; either way the next attempt takes a new number,
    // and after 1000 the result is an empty path.
    if (fs::create_directory(folder, error)) return folder;
  }
  return fs::path();
}

bool WriteFileBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open already marks the stream, so this result covers it too.
  return static_cast<bool>(out);
}

bool ReadFileBytes(const fs::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  // A failed open leaves the caller's vector as it was; an empty file gives an empty vector and
  // true.
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}
