#pragma once
// The command line of the virtual phone.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/virtual-phone/step_point.h"

enum class FaultKind { STATUS, SILENT, HANG_UP, UNPLUG, GARBAGE, SPLIT, DELAY };

struct Fault {
  FaultKind kind;
  StepPoint at;    // Status: the status step (did-status, cfn-status, ebk-status:P:B, eof-status)
  uint32_t value;  // Status: the status word; Garbage: how many bytes
  double seconds;  // Delay
  std::string option;  // as given, for the reports
  uint32_t times;      // how often it took effect
};

enum class Route { NONE, SERIAL, TTY, FUNCTIONFS, TCP };

struct PhoneOptions {
  Route route = Route::NONE;
  int serialNumber = 0;
  std::string prefix;         // Wine prefix of the serial route with --serial
  std::string linkPath;       // the serial route with --link: where the slave is presented
  std::string ttyPath;        // --tty: the terminal device to open
  std::string functionFsDir;  // --functionfs: the mounted FunctionFS instance
  uint16_t port = 0;
  std::string outDir;
  std::string summaryFile;
  std::string readyFile;
  bool verbose = false;
  double connectTimeout = 600;
  double stepTimeout = 60;
  double timeout = 3600;
  double splitPause = 0.2;
  double silenceHold = 30;
  double silenceFiller = 0;   // seconds between filler bytes while silent; 0: none
  std::string unplugCommand;  // run by sh at --unplug's step
  std::vector<Fault> faults;
};

enum class ParseOutcome { RUN, HELP, ERROR };

// message: the help or version text for Help, the reason for Error.
ParseOutcome ParsePhoneOptions(int argc, const char* const* argv, PhoneOptions& options,
                               std::string& message);

// Exit codes.
constexpr int EXIT_COMPLETED = 0;
constexpr int EXIT_NOT_COMPLETED = 1;
constexpr int EXIT_BAD_COMMAND_LINE = 2;
constexpr int EXIT_SETUP_FAILED = 3;
