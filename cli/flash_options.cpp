#include "cli/flash_options.h"

#include <CLI/CLI.hpp>
#include <cstdio>

namespace {

constexpr uint32_t WAIT_LIMIT_SECONDS = 3600;

const char DESCRIPTION[] =
    "Flashes the Android system of a package folder onto a Kestrel phone through its boot\n"
    "loader, as the Windows installer does. The package folder holds flash.cfg and the\n"
    "images it names; it is checked first, and nothing touches the phone when it is broken.\n"
    "Flashing erases the phone: on a terminal it asks first; --yes skips the question.\n"
    "\n"
    "Exit status: 0 flashed, 1 failed (the report says why), 2 bad usage,\n"
    "130 stopped by Ctrl+C.";

}  // namespace

uint32_t OpenTriesFor(uint32_t waitSeconds) { return waitSeconds == 0 ? 1 : waitSeconds * 2; }

OptionsOutcome ParseFlashOptions(const std::vector<std::string>& arguments, FlashOptions& options,
                                 int& exitCode) {
  CLI::App app{DESCRIPTION, "orlix-flash"};
  app.add_option("PACKAGE_DIR", options.packageFolder,
                 "The package folder (default: the current directory)");
  app.add_option("--port", options.port,
                 "The phone's device: a serial device such as /dev/ttyUSB0 or a pseudo-terminal"
#ifdef _WIN32
                 ", or \\\\.\\WCEUSBSH0NN"
#else
                 ", or tcp:HOST:PORT for the virtual phone's USB route"
#endif
                 "; default: search for it");
#ifndef _WIN32
  app.add_option("--boot-tool", options.bootTool,
                 "A command that switches the phone into its boot loader and back; it is run "
                 "with one word more: enterbootloader, disable, enable. Without it you are "
                 "asked to put the phone into its boot loader yourself.");
#endif
  app.add_option("--wait", options.waitSeconds, "Seconds to wait for the device (default 30)")
      ->check(CLI::Range(0u, WAIT_LIMIT_SECONDS));
  app.add_flag("-y,--yes", options.yes, "Flash without asking first");
  app.add_flag("--json", options.json,
               "One JSON object per line on standard output, for scripts; text goes to "
               "standard error");

  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    fputs(app.help().c_str(), stdout);
    exitCode = EXIT_FLASHED;
    return OptionsOutcome::EXIT;
  } catch (const CLI::ParseError& error) {
    fprintf(stderr, "orlix-flash: %s\nRun orlix-flash --help for the options.\n", error.what());
    exitCode = EXIT_USAGE;
    return OptionsOutcome::EXIT;
  }
  return OptionsOutcome::RUN;
}
