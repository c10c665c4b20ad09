#pragma once
// The command line of orlix-flash.
#include <cstdint>
#include <string>
#include <vector>

struct FlashOptions {
  std::string packageFolder = ".";
  std::string port;      // empty: search for the phone
  std::string bootTool;  // a command; empty: ask the user (systems without rapitool.exe)
  bool yes = false;
  bool json = false;
  uint32_t waitSeconds = 30;  // 60 tries of 500 ms
};

constexpr int EXIT_FLASHED = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130;

enum class OptionsOutcome { RUN, EXIT };

// Fills options from the arguments (UTF-8, without the program name). On EXIT
// the help or the usage error has been printed and exitCode says how to end.
OptionsOutcome ParseFlashOptions(const std::vector<std::string>& arguments, FlashOptions& options,
                                 int& exitCode);

// Tries of 500 ms within the given seconds, at least one.
uint32_t OpenTriesFor(uint32_t waitSeconds);
