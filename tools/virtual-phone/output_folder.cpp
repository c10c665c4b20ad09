/*
 * Creates the output folder and opens files relative to its descriptor, so Open must succeed
 * before CreateFile is called.
 */
#include "tools/virtual-phone/output_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

OutputFolder::~OutputFolder() {
  if (fd_ >= 0) close(fd_);
}

bool OutputFolder::Open(const std::string& path, std::string& error) {
  // For "a/b/c" this makes "a", "a/b" and "a/b/c"; the search starts at 1 to pass over a leading
  // slash.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      error = "cannot create " + part + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open the output folder " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

int OutputFolder::CreateFile(const std::string& name, std::string& error) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    error = "unsafe file name \"" + name + "\"";
    return -1;
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no reader.
  int fd = openat(fd_, name.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot create " + name + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  // Tests the opened descriptor, not the name, which could change in between. On success the
  // caller owns fd.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = name + " exists and is not a regular file";
    return -1;
  }
  return fd;
}
