#pragma once
// The installation's log: what one installation did, step by step, for the
// user to share when asking for help. Each system writes it to a file of its
// own; a log that cannot be written changes nothing else.
#include <string>

constexpr char INSTALL_LOG_NAME[] = "orlix-flasher.log";

class InstallLog {
 public:
  // One time-stamped entry; text is UTF-8, and a line break (LF) starts an
  // indented further line. Entries from different threads stay whole. Dropped
  // when the log has no file.
  virtual void Write(const std::string& text) = 0;

 protected:
  ~InstallLog() = default;
};
