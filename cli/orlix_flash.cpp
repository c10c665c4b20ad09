/*
 * Carries one call of the program from its arguments to its exit status. Options and the package
 * folder are checked first, and several phones are handed over to RunSeveralPhones. For a single
 * phone it makes the system, enters the folder, opens the log and runs the installation on a
 * second thread while this one handles signals. The run ends through Conclude, either after the
 * installation has returned or from StopNow, which does not wait for it.
 */
#include "cli/orlix_flash.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli/console.h"
#include "cli/console_front_end.h"
#include "cli/flash_options.h"
#include "cli/flash_output.h"
#include "cli/flash_run.h"
#include "cli/flash_system.h"
#include "cli/interruptible_run.h"
#include "cli/several_phones.h"

namespace {

FlashRun* CurrentRun = nullptr;

// A stop that ends the program now: the boot tool ended and collected, the
// device's settings back, the end told; the installation's thread is left
// where it stands.
[[noreturn]] void StopNow(FlashRun& run) {
  run.system.WaitForBootTool();
  Conclude(run, false, true);
  // _Exit runs no destructors and need not flush the streams, so the text just written is flushed
  // by hand. Destructors must not run here, as the other thread may still be using the objects.
  fflush(stdout);
  fflush(stderr);
  std::_Exit(EXIT_INTERRUPTED);
}

// Runs on the main thread while the installation may be at work on the other. A lost terminal
// stops nothing; the other signals are logged, offered to the boot tool and then put to the front
// end. Unless that answers STOP_NOW, the installation goes on to its own end.
void OnSignal(FlashRun& run, RunSignal signal) {
  if (signal == RunSignal::HANG_UP) {
    run.log.Write(
        "the terminal went away (SIGHUP): the installation goes on, and tells its end "
        "here only");
    run.output.TerminalGone();
    return;
  }
  const StopSource source = signal == RunSignal::INTERRUPT   ? StopSource::INTERRUPT
                            : signal == RunSignal::TERMINATE ? StopSource::TERMINATE
                                                             : StopSource::CONSOLE_CLOSED;
  if (source == StopSource::INTERRUPT) run.output.CtrlCEchoed();
  run.log.Write("stop asked for by " + StopSourceWords(source));
  if (run.system.StopBootTool(source)) run.log.Write("the stop was passed on to the boot tool");
  if (run.frontEnd.Interrupt(source) == StopAction::STOP_NOW) StopNow(run);
}

}  // namespace

int RunOrlixFlash(const std::vector<std::string>& arguments) {
  PrepareConsole();
  FlashOptions options;
  int exitCode = EXIT_FLASHED;
  std::string problem;
  if (ParseFlashOptions(arguments, options, exitCode, problem) == OptionsOutcome::EXIT) {
    // EXIT with EXIT_FLASHED is an end without an error, so nothing is reported.
    if (exitCode != EXIT_FLASHED)
      EndBeforeTheRun(exitCode, problem, JsonRequested(arguments), true);
    return exitCode;
  }

#ifndef _WIN32
  if (options.list) {
    ListDevices(options);
    return EXIT_FLASHED;
  }
  if (options.udevRule) {
    return PrintUdevRule(options, problem) ? EXIT_FLASHED
                                           : EndBeforeTheRun(EXIT_USAGE, problem, options.json);
  }
#endif
  if (!CheckPackageFolder(options.packageFolder, problem)) {
    return EndBeforeTheRun(EXIT_USAGE, problem, options.json);
  }
  std::vector<NamedPhone> phones = NamedPhones(options);
#ifndef _WIN32
  if (options.all && !AllPhones(phones, problem)) {
    return EndBeforeTheRun(EXIT_USAGE, problem, options.json);
  }
#endif
  // Decided before a system is made or the folder entered. A single named phone replaces the port
  // and USB id in the options; with none, they stay as given.
  if (phones.size() > 1) return RunSeveralPhones(options, phones);
  if (phones.size() == 1) {
    options.port = phones.front().port;
    options.usbId = phones.front().usbId;
  }
  // Set by the first call only and never deleted: a second call in the same process would get the
  // first system again.
  static FlashSystem* system = MakeFlashSystem(options, false, problem);
  if (system == nullptr || !system->CheckPort(problem)) {
    return EndBeforeTheRun(EXIT_USAGE, problem, options.json);
  }
  // Has to come before AboutLines and current_path, which take the current directory for the
  // package folder.
  if (!EnterPackageFolder(options.packageFolder)) {
    return EndBeforeTheRun(EXIT_USAGE, "cannot enter the package folder " + options.packageFolder,
                           options.json);
  }

  static NoLog noLog;
  InstallLog* log = system->OpenLog(options.logPath, INSTALL_LOG_NAME);
  // The run holds a reference to its log, so one that cannot be opened is replaced, and the
  // installation goes on without it.
  if (log == nullptr) log = &noLog;
  for (const std::string& line : system->AboutLines()) log->Write(line);

  ConsoleSettings settings;
  settings.yes = options.yes;
  settings.inputIsTerminal = InputIsTerminal();
  settings.waitSeconds = options.waitSeconds;
  // Never freed, so that the installation's thread can still use the run while StopNow ends the
  // process.
  CurrentRun = new FlashRun(*system, settings, *log, *new PartitionTable{});
  FlashRun& run = *CurrentRun;
  // With an error code, current_path gives an empty path on failure instead of throwing.
  std::error_code unknown;
  run.packageFolder = std::filesystem::current_path(unknown).u8string();
  ChooseOutput(run.output, options.json);
  run.frontEnd.questionStream = QuestionStream();
  SetUpInstallation(run, options.waitSeconds);

  bool success = false;
  RunInterruptible(
      [&] {
        // Written on the other thread and read only after RunInterruptible has joined it, so it
        // needs no lock. The 0 returned is not used.
        success = RunInstallSequence(run.session);
        return 0;
      },
      [&](RunSignal signal) { OnSignal(run, signal); });
  return Conclude(run, success, false).result.exitCode;
}
