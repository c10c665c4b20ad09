#pragma once
// The command line of orlix-flash.
#include <cstdint>
#include <string>
#include <vector>

struct FlashOptions {
  std::string packageFolder = ".";
  std::string port;       // empty: search for the phone
  std::string bootTool;   // a command; empty: ask the user (systems without rapitool.exe)
  std::string logPath;    // empty: orlix-flasher.log in the package folder, else the temporary one
  std::string usbId;      // VID:PID[:SERIAL]; empty: none
  bool list = false;      // list the devices that could be the phone, and end
  bool udevRule = false;  // print a udev rule for the device named, and end
  bool yes = false;
  bool json = false;
  uint32_t waitSeconds = 30;  // as the installer's 60 tries of 500 ms
};

constexpr int EXIT_FLASHED = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130;

enum class OptionsOutcome { RUN, EXIT };

// Fills options from the arguments (UTF-8, without the program name). On EXIT
// the help or the usage error has been printed and exitCode says how to end;
// a usage error's words are in problem.
OptionsOutcome ParseFlashOptions(const std::vector<std::string>& arguments, FlashOptions& options,
                                 int& exitCode, std::string& problem);

// The help text, at most 80 columns wide: the usage line first, the examples
// last.
std::string FlashHelpText();

// Whether the arguments ask for JSON, even when they are otherwise wrong: a
// script that asked for JSON gets its result line also for a usage error.
bool JsonRequested(const std::vector<std::string>& arguments);
