#pragma once
// The command line of orlix-flash.
#include <cstdint>
#include <string>
#include <vector>

struct FlashOptions {
  std::string packageFolder = ".";
  std::string port;  // the one phone's device; empty: search for it, or several phones
  std::vector<std::string> ports;  // every --port, one phone each
  std::string bootTool;            // a command; empty: ask the user (systems without rapitool.exe)
  std::string logPath;  // empty: orlix-flasher.log in the package folder, else the temporary one
  std::string usbId;    // VID:PID[:SERIAL] of the one phone; empty: none, or several
  std::vector<std::string> usbIds;  // every --usb-id, one phone each
  bool all = false;                 // every device that could be a phone
  bool list = false;                // list the devices that could be the phone, and end
  bool udevRule = false;            // print a udev rule for the device named, and end
  bool watch = false;               // a station: every phone of the ids as it is plugged in
  std::string recordPath;           // the station's record; empty: none
  bool yes = false;
  bool json = false;
  uint32_t waitSeconds = 30;  // as the installer's 60 tries of 500 ms
};

// One phone as the command line names it: by its device or by its USB id.
struct NamedPhone {
  std::string port;
  std::string usbId;
  // As the user wrote it.
  const std::string& name() const { return port.empty() ? usbId : port; }
};

// Every phone --port and --usb-id name, in their order.
std::vector<NamedPhone> NamedPhones(const FlashOptions& options);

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
