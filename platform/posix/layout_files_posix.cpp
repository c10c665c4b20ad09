#include "platform/posix/layout_files_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// The path must end in a zero unit. The cast keeps the low 8 bits: units 0x00C3 0x00A9 become the
// bytes C3 A9 again.
std::string PackagePath(const Utf16* path) {
  std::string narrow;
  for (; *path != 0; ++path) {
    char c = static_cast<char>(*path);
    narrow.push_back(c == '\\' ? '/' : c);
  }
  return narrow;
}

void PosixLayoutFiles::Problem(const std::string& path, int error) {
  problem_ = path + ": " + strerror(error);
}

// A folder opens for reading here, and would fail only at its first read.
bool PosixLayoutFiles::OpenConfig() {
  config_ = open("flash.cfg", O_RDONLY | O_CLOEXEC);
  if (config_ < 0) {
    Problem("flash.cfg", errno);
    return false;
  }
  struct stat status;
  if (fstat(config_, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(config_);
    config_ = -1;
    problem_ = "flash.cfg is a folder";
    return false;
  }
  return true;
}

// Returns 0 at the end of the file and -1 on failure; a count below capacity does not by itself
// mean the end.
int32_t PosixLayoutFiles::ReadConfig(uint8_t* buffer, uint32_t capacity) {
  ssize_t got;
  do {
    got = read(config_, buffer, capacity);
  } while (got < 0 && errno == EINTR);
  if (got < 0) Problem("flash.cfg", errno);
  return got < 0 ? -1 : static_cast<int32_t>(got);
}

void PosixLayoutFiles::CloseConfig() {
  close(config_);
  config_ = -1;
}

namespace {

DataPathKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return DataPathKind::FILE;
  if (S_ISDIR(mode)) return DataPathKind::DIRECTORY;
  if (S_ISFIFO(mode)) return DataPathKind::NAMED_PIPE;
  if (S_ISCHR(mode)) return DataPathKind::CHARACTER_DEVICE;
  if (S_ISBLK(mode)) return DataPathKind::BLOCK_DEVICE;
  if (S_ISSOCK(mode)) return DataPathKind::SOCKET;
  return DataPathKind::OTHER;
}

}  // namespace

std::string SpecialFileProblem(const std::string& name, mode_t mode) {
  const DataPathKind kind = KindOf(mode);
  if (kind == DataPathKind::DIRECTORY) return name + " is a folder";
  const char* problem = SpecialDataPathProblem(kind);
  return problem != nullptr ? name + " " + problem : std::string();
}

// A directory fails as it does for the installer. Only a regular file is
// opened: a pipe without a writer would block the open, a device might stir.
bool PosixLayoutFiles::MeasureDataFile(const Utf16* path, uint64_t& size) {
  const std::string name = PackagePath(path);
  struct stat status;
  if (stat(name.c_str(), &status) != 0) {
    Problem(name, errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    problem_ = SpecialFileProblem(name, status.st_mode);
    return false;
  }
  // O_NONBLOCK in case the file was replaced by a pipe meanwhile.
  int file = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    Problem(name, errno);
    return false;
  }
  const bool known = fstat(file, &status) == 0;
  const int error = errno;
  close(file);
  if (!known) {
    Problem(name, error);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    problem_ = SpecialFileProblem(name, status.st_mode);
    return false;
  }
  size = static_cast<uint64_t>(status.st_size);
  return true;
}

DataPathKind PosixLayoutFiles::QueryDataPath(const Utf16* path) {
  struct stat status;
  if (stat(PackagePath(path).c_str(), &status) != 0) return DataPathKind::MISSING;
  return KindOf(status.st_mode);
}
