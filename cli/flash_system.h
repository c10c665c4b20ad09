#pragma once
// The services of the system orlix-flash runs on, chosen from its options:
// the device, the boot tool, files, threads, the clock and the log. Per
// system in flash_system_posix.cpp and flash_system_win32.cpp.
#include <string>
#include <vector>

#include "cli/console_front_end.h"
#include "cli/flash_options.h"
#include "engine/install_log.h"
#include "engine/install_session.h"

class FlashSystem {
 public:
  // prompt: the boot tool where the system has none to run.
  virtual InstallSystem Services(BootTool& prompt) = 0;
  // Whether a boot tool of the system switches the phone.
  virtual bool HasBootTool() = 0;
  // Before anything is asked or run: false, with the words, for a device
  // named on the command line that cannot become the phone.
  virtual bool CheckPort(std::string& problem) = 0;
  // The device named on the command line as one key for every spelling of
  // it; empty when none is named.
  virtual std::string DeviceKey() = 0;
  // Whether the device named on the command line is there now.
  virtual bool NamedDevicePresent() = 0;
  // What the user can do about the failure of the last run; empty for nothing.
  virtual std::vector<std::string> Hints() = 0;
  // Passes a stop on to the boot tool while it runs; false when none runs.
  virtual bool StopBootTool(StopSource source) = 0;
  // Until no boot tool runs any more; one that does not end is ended.
  virtual void WaitForBootTool() = 0;
  // The device's own settings back, for a program that ends at once.
  virtual void ReleaseDevice() = 0;
  // The device closed once the installation's thread is done with it, for a
  // phone that ended while the program goes on (a station's): it holds no
  // port, nor the number the system gave its device node.
  virtual void CloseDevice() = 0;
  // The log at path, or
  // named name in the package folder (the current directory), else in the
  // temporary folder; one that cannot be written keeps nothing.
  virtual InstallLog& OpenLog(const std::string& path, const std::string& name) = 0;
  // Where the log of the whole run is; empty when it could not be opened or
  // a write failed.
  virtual std::string LogPath() = 0;
  // Then the log's path and the system's words; empty when there are none.
  virtual std::string LogProblem() = 0;
  // The program, the system and the package folder, for the log.
  virtual std::vector<std::string> AboutLines() = 0;
  // From any thread: the transport's read or write in progress fails soon,
  // and so does every later one until it opens again.
  virtual void CancelTransport() = 0;
  virtual ~FlashSystem() = default;
};

// Before the program enters the package folder, so that relative paths of
// the options mean what the user typed. Null, with the reason, for options
// this system cannot follow. severalPhones: one
// of several phones, for which a boot tool that cannot tell phones apart is
// not run and the user is asked instead. Owned by the caller.
FlashSystem* MakeFlashSystem(const FlashOptions& options, bool severalPhones, std::string& problem);

// --list: the devices that could be the phone on stdout, one a line, or as
// JSON events with a result. The exit status: a failure when the system's
// devices could not be read.
int ListDevices(const FlashOptions& options);
// --all: every candidate --list shows, a serial port by its path and a bulk
// interface by its id; false with the words when none is present or two
// cannot be told apart.
bool AllPhones(std::vector<NamedPhone>& phones, std::string& problem);
#ifndef _WIN32
// --udev-rule: the rule for the device named on stdout; false with the words
// when the options name no USB device.
bool PrintUdevRule(const FlashOptions& options, std::string& problem);
#endif

// A relative path from where the user ran the program, before the program
// enters the package folder.
std::string FromWhereTheUserIs(const std::string& path);
#ifndef _WIN32
// A command whose program is named with a path: that path from where the user
// is; a bare name is looked up in PATH when it runs.
std::string CommandFromWhereTheUserIs(const std::string& command);
#endif

// A package folder that exists, is a folder and may be read; false with the
// words otherwise.
bool CheckPackageFolder(const std::string& folder, std::string& problem);
// The package folder becomes the current directory; false when it cannot.
bool EnterPackageFolder(const std::string& folder);
