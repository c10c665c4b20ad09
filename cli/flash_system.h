#pragma once
// The services of the system orlix-flash runs on, chosen from its options:
// the device, the boot tool, files, threads and the clock. Per system in
// flash_system_posix.cpp and flash_system_win32.cpp.
#include <cstdio>
#include <string>

#include "cli/flash_options.h"
#include "engine/install_worker.h"

class FlashSystem {
 public:
  virtual InstallSystem Services() = 0;
  // The device that opened, for people and logs.
  virtual std::string DeviceName() = 0;
  // What to tell the user after connecting failed; empty for nothing.
  virtual std::string ConnectHint() = 0;

 protected:
  ~FlashSystem() = default;
};

// Before the program enters the package folder, so that relative paths of
// the options mean what the user typed. Null, with the reason, for options
// this system cannot follow. Lives until the process ends.
FlashSystem* MakeFlashSystem(const FlashOptions& options, FILE* text, std::string& problem);

// The package folder becomes the current directory; false when it is none.
bool EnterPackageFolder(const std::string& folder);
