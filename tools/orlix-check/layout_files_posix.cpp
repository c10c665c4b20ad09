// The loader's file access on a POSIX host, for checking packages there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/layout_files.h"

namespace {

// Paths arrive as flash.cfg's bytes widened one to one; narrowing gives the
// bytes back. Packages are written for Windows, so '\' separates directories.
std::string NarrowPath(const Utf16* path) {
  std::string narrow;
  for (; *path != 0; ++path) {
    char c = static_cast<char>(*path);
    narrow.push_back(c == '\\' ? '/' : c);
  }
  return narrow;
}

class PosixLayoutFiles final : public LayoutFiles {
 public:
  bool OpenConfig() override {
    config_ = open("flash.cfg", O_RDONLY | O_CLOEXEC);
    return config_ >= 0;
  }

  int32_t ReadConfig(uint8_t* buffer, uint32_t capacity) override {
    ssize_t got;
    do {
      got = read(config_, buffer, capacity);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<int32_t>(got);
  }

  void CloseConfig() override {
    close(config_);
    config_ = -1;
  }

  // POSIX has no share modes, so a file that another program holds open
  // passes here; a directory fails as it does for the installer.
  bool MeasureDataFile(const Utf16* path, uint64_t& size) override {
    int file = open(NarrowPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return false;
    struct stat status;
    bool measured = fstat(file, &status) == 0 && !S_ISDIR(status.st_mode);
    close(file);
    if (!measured) return false;
    size = static_cast<uint64_t>(status.st_size);
    return true;
  }

  DataPathKind QueryDataPath(const Utf16* path) override {
    struct stat status;
    if (stat(NarrowPath(path).c_str(), &status) != 0) return DataPathKind::Missing;
    return S_ISDIR(status.st_mode) ? DataPathKind::Directory : DataPathKind::File;
  }

 private:
  int config_ = -1;
};

}  // namespace

LayoutFiles& SystemLayoutFiles() {
  static PosixLayoutFiles files;
  return files;
}
