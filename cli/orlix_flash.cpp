/*
 * Turns the command line into one exit status. Parsing comes first, then the modes that flash
 * nothing, then the package folder check and finally a station or a run over named phones. A
 * problem found on the way ends the run before any phone is touched.
 */
#include "cli/orlix_flash.h"

#include "cli/console.h"
#include "cli/flash_options.h"
#include "cli/flash_run.h"
#include "cli/flash_system.h"
#include "cli/phone_fleet.h"

int RunOrlixFlash(const std::vector<std::string>& arguments) {
  PrepareConsole();
  FlashOptions options;
  int exitCode = EXIT_FLASHED;
  std::string problem;
  if (ParseFlashOptions(arguments, options, exitCode, problem) == OptionsOutcome::EXIT) {
    // Parsing can end the run without an error, and then no ending is told. Otherwise the raw
    // arguments are asked about JSON, since options may be only partly filled.
    if (exitCode != EXIT_FLASHED)
      EndBeforeTheRun(exitCode, problem, JsonRequested(arguments), true);
    return exitCode;
  }

  if (options.list) return ListDevices(options);
#ifndef _WIN32
  if (options.udevRule) {
    return PrintUdevRule(options, problem) ? EXIT_FLASHED
                                           : EndBeforeTheRun(EXIT_USAGE, problem, options.json);
  }
#endif
  if (!CheckPackageFolder(options.packageFolder, problem)) {
    return EndBeforeTheRun(EXIT_USAGE, problem, options.json);
  }
  // Relative paths mean what the user typed, before the package folder is entered.
  options.logPath = FromWhereTheUserIs(options.logPath);
#ifndef _WIN32
  if (options.watch) {
    options.recordPath = FromWhereTheUserIs(options.recordPath);
    // Each phone's boot tool is made once the package folder has been entered.
    options.bootTool = CommandFromWhereTheUserIs(options.bootTool);
    std::vector<UsbDeviceId> ids;
    for (const std::string& text : options.usbIds) {
      UsbDeviceId id;
      if (!ParseUsbDeviceId(text, id, problem)) {
        return EndBeforeTheRun(EXIT_USAGE, "--usb-id " + problem, options.json);
      }
      ids.push_back(id);
    }
    // Owned here because WatchPhones only borrows it: its phones' threads wake the watch until
    // they are joined, before that call returns.
    std::unique_ptr<PhoneWatch> watch = MakePhoneWatch(ids, problem);
    if (watch == nullptr) return EndBeforeTheRun(EXIT_FAILED, problem, options.json);
    return WatchPhones(options, *watch);
  }
#endif
  std::vector<NamedPhone> phones = NamedPhones(options);
  if (options.all && !AllPhones(phones, problem)) {
    return EndBeforeTheRun(EXIT_USAGE, problem, options.json);
  }
  // An empty list still means one phone: FlashPhones then builds it from options.port and
  // options.usbId.
  return FlashPhones(options, phones);
}
