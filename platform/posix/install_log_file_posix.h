#pragma once
// The installation's log as a file: made anew at every run at the path asked
// for, or in the current directory (the package folder), or else in the
// user's temporary folder ($TMPDIR, else /tmp). UTF-8 with LF.
#include <mutex>
#include <string>

#include "engine/install_log.h"

class PosixInstallLogFile final : public InstallLog {
 public:
  ~PosixInstallLogFile() { Close(); }
  // Replaces the log of an earlier run; false when no place takes it, with
  // the system's words in problem(). name: the file's name in the current
  // directory or the temporary folder, where no path is chosen.
  bool Open(const std::string& chosenPath, const std::string& name = INSTALL_LOG_NAME);
  void Write(const std::string& text) override;
  // The absolute path of the open log; empty when there is none, or when a
  // write failed: then it does not hold the whole run.
  std::string Path();
  // The path and the system's words of the failed open or first failed write.
  std::string Problem();
  void Close();

 private:
  bool Create(const std::string& path, bool followLinks);

  std::mutex lock_;
  int file_ = -1;
  std::string path_;
  std::string problem_;
};
