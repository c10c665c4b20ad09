#include "platform/posix/data_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/layout_files_posix.h"

// Never waits on a pipe without a writer: the open does not block, and what is
// neither a regular file nor a folder (which Size refuses) is closed at once.
bool PosixDataFile::Open(const Utf16* path) {
  const std::string name = PackagePath(path);
  file_ = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file_ < 0) {
    problem_ = strerror(errno);
    return false;
  }
  struct stat status;
  if (fstat(file_, &status) != 0) {
    problem_ = strerror(errno);
  } else if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    problem_ = SpecialFileProblem(name, status.st_mode);
  } else {
    return true;
  }
  Close();
  return false;
}

bool PosixDataFile::Size(uint64_t& size) {
  struct stat status;
  if (fstat(file_, &status) != 0) {
    problem_ = strerror(errno);
    return false;
  }
  // Opening a directory read-only succeeds, so it is turned down here.
  if (S_ISDIR(status.st_mode)) {
    problem_ = strerror(EISDIR);
    return false;
  }
  size = static_cast<uint64_t>(status.st_size);
  return true;
}

// read() may deliver less than asked; only the end of the file or an error
// stops short of length.
bool PosixDataFile::Read(uint8_t* buffer, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    const ssize_t got = read(file_, buffer + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A read of 0 bytes sets no errno, so the early end needs words of its own.
      problem_ = got < 0 ? strerror(errno) : "the file ended early";
      return false;
    }
    done += static_cast<uint32_t>(got);
  }
  return true;
}

// A seek past the end succeeds; the next read says that the file ended.
bool PosixDataFile::Skip(uint64_t length) {
  if (lseek(file_, static_cast<off_t>(length), SEEK_CUR) >= 0) return true;
  problem_ = strerror(errno);
  return false;
}

void PosixDataFile::Close() {
  if (file_ >= 0) close(file_);
  // Makes a repeated Close harmless: the old number may by then belong to another open file.
  file_ = -1;
}
