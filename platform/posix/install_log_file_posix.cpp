#include "platform/posix/install_log_file_posix.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/log_text.h"

namespace {

// Fixed when the log opens, so a later change of directory does not alter what Path reports:
// "run.log" in /pkg gives "/pkg/run.log". If getcwd fails, the path stays relative.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> folder(4096);
  if (getcwd(folder.data(), folder.size()) == nullptr) return path;
  return std::string(folder.data()) + "/" + path;
}

}  // namespace

bool PosixInstallLogFile::Create(const std::string& path, bool followLinks) {
  // In a folder others may write to, a link planted at the name must not
  // send the log elsewhere.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  const int file = open(path.c_str(), flags, 0644);
  if (file < 0) {
    problem_ = path + ": " + strerror(errno);
    return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  file_ = file;
  path_ = Absolute(path);
  problem_.clear();
  return true;
}

bool PosixInstallLogFile::Open(const std::string& chosenPath, const std::string& name) {
  Close();
  problem_.clear();
  if (!chosenPath.empty()) return Create(chosenPath, true);
  if (Create(name, false)) return true;
  const char* temporary = getenv("TMPDIR");
  const std::string folder = temporary != nullptr && temporary[0] != 0 ? temporary : "/tmp";
  return Create(folder + "/" + name, false);
}

void PosixInstallLogFile::Write(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  if (file_ < 0) return;
  timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  const LogStamp stamp{
      static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
      static_cast<uint16_t>(local.tm_mday),        static_cast<uint16_t>(local.tm_hour),
      static_cast<uint16_t>(local.tm_min),         static_cast<uint16_t>(local.tm_sec),
      static_cast<uint16_t>(now.tv_usec / 1000)};
  const std::string entry = LogEntryText(stamp, text, "\n");
  // A failed write loses this entry only; the installation goes on, and its
  // end says the log is not whole.
  size_t done = 0;
  while (done < entry.size()) {
    const ssize_t wrote = write(file_, entry.data() + done, entry.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (problem_.empty()) problem_ = path_ + ": " + strerror(wrote < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<size_t>(wrote);
  }
}

std::string PosixInstallLogFile::Path() {
  std::lock_guard<std::mutex> hold(lock_);
  return file_ >= 0 && problem_.empty() ? path_ : std::string();
}

std::string PosixInstallLogFile::Problem() {
  std::lock_guard<std::mutex> hold(lock_);
  return problem_;
}

void PosixInstallLogFile::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  if (file_ >= 0) close(file_);
  file_ = -1;
  path_.clear();
}
