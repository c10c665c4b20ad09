#include "cli/orlix_flash.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli/console.h"
#include "cli/console_front_end.h"
#include "cli/flash_ending.h"
#include "cli/flash_options.h"
#include "cli/flash_output.h"
#include "cli/flash_system.h"
#include "cli/interruptible_run.h"
#include "cli/prompt_boot_tool.h"
#include "engine/install_worker.h"
#include "engine/layout_report.h"
#include "engine/logged_boot_tool.h"
#include "engine/logged_front_end.h"

namespace {

// A log that cannot be written takes what it is given and keeps nothing.
class NoLog final : public InstallLog {
 public:
  void Write(const std::string&) override {}
};

// One installation's state. The device link and its reader may outlive the
// run, so none of it is ever freed; it stays reachable for leak checkers.
struct FlashRun {
  FlashRun(FlashSystem& flashSystem, const ConsoleSettings& settings, InstallLog& installLog)
      : system(flashSystem),
        log(installLog),
        prompt(output),
        frontEnd(settings, table, diagnostics, flashSystem.Services(prompt).clock, output),
        loggedFrontEnd(frontEnd, installLog, table, diagnostics, errors),
        loggedBootTool(flashSystem.Services(prompt).bootTool, installLog),
        session(WithLoggedBootTool(flashSystem.Services(prompt)), loggedFrontEnd, table, errors) {}

  InstallSystem WithLoggedBootTool(InstallSystem services) {
    return InstallSystem{services.layoutFiles, services.dataFile, services.threads,
                         services.clock,       loggedBootTool,    services.transports};
  }

  FlashSystem& system;
  InstallLog& log;
  FlashOutput output;
  PartitionTable table{};
  ErrorLog errors{};
  LayoutDiagnostics diagnostics{};
  PromptBootTool prompt;
  ConsoleFrontEnd frontEnd;
  LoggedFrontEnd loggedFrontEnd;
  LoggedBootTool loggedBootTool;
  InstallSession session;
  std::string packageFolder;
};

FlashRun* CurrentRun = nullptr;

// An end before any run: the words on stderr, and the result line for a
// script that asked for JSON.
int EndBeforeTheRun(int exitCode, const std::string& problem, bool json, bool told = false) {
  if (!told) fprintf(stderr, "orlix-flash: %s\n", problem.c_str());
  if (json) {
    ResultFields result;
    result.exitCode = exitCode;
    result.text = problem;
    fputs(JsonLine(ResultEvent(result, JsonEvent::array())).c_str(), stdout);
    fflush(stdout);
  }
  return exitCode;
}

// The words of the end, told once through the output and into the log.
int Conclude(FlashRun& run, bool success, bool stoppedNow) {
  ConsoleFrontEnd& frontEnd = run.frontEnd;
  EndingFacts facts;
  facts.success = success;
  facts.outcome = frontEnd.outcome();
  facts.stop = frontEnd.stopRequested();
  facts.cancelled = run.session.cancelled && facts.stop != StopSource::NONE;
  facts.stoppedNow = stoppedNow;
  facts.run = frontEnd.Facts();
  facts.logPath = run.system.LogPath();
  if (!success && !stoppedNow) {
    facts.hints = run.system.Hints();
    if (facts.outcome == RunOutcome::LAYOUT_REJECTED && run.diagnostics.physicalLine == 0) {
      facts.hints.push_back("Looked for " + run.packageFolder +
                            "/flash.cfg: run orlix-flash in the package folder or give "
                            "PACKAGE_DIR.");
    }
  }
  if (facts.outcome == RunOutcome::LAYOUT_REJECTED) {
    // The rejected line has been shown; the hints say where it was looked for.
    for (const std::string& hint : facts.hints) run.output.Say(hint);
    facts.hints.clear();
  }
  const FlashEnding ending = DescribeEnding(facts, run.table, run.errors);
  // The device stays open to the end of the process; its settings need not.
  run.system.ReleaseDevice();
  run.log.Write("result:\n" + ending.result.text);
  run.output.End(ending);
  return ending.result.exitCode;
}

// A stop that ends the program now: the boot tool ended and collected, the
// device's settings back, the end told; the installation's thread is left
// where it stands.
[[noreturn]] void StopNow(FlashRun& run) {
  run.system.WaitForBootTool();
  Conclude(run, false, true);
  fflush(stdout);
  fflush(stderr);
  std::_Exit(EXIT_INTERRUPTED);
}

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
  static FlashSystem* system = MakeFlashSystem(options, problem);
  if (system == nullptr || !system->CheckPort(problem)) {
    return EndBeforeTheRun(EXIT_USAGE, problem, options.json);
  }
  if (!EnterPackageFolder(options.packageFolder)) {
    return EndBeforeTheRun(EXIT_USAGE, "cannot enter the package folder " + options.packageFolder,
                           options.json);
  }

  static NoLog noLog;
  InstallLog* log = system->OpenLog(options.logPath);
  if (log == nullptr) log = &noLog;
  for (const std::string& line : system->AboutLines()) log->Write(line);

  ConsoleSettings settings;
  settings.yes = options.yes;
  settings.inputIsTerminal = InputIsTerminal();
  settings.waitSeconds = options.waitSeconds;
  CurrentRun = new FlashRun(*system, settings, *log);
  FlashRun& run = *CurrentRun;
  std::error_code unknown;
  run.packageFolder = std::filesystem::current_path(unknown).u8string();
  ChooseOutput(run.output, options.json);
  run.frontEnd.questionStream = QuestionStream();
  InstallSettings& install = run.session.settings;
  install.layoutDelayMs = 0;
  if (options.waitSeconds == 0) {
    install.openTries = 1;
    install.openPauseMs = 0;
  } else {
    install.openTries = UINT32_MAX;
    install.openWaitMs = options.waitSeconds * 1000;
  }
  run.session.diagnostics = &run.diagnostics;

  bool success = false;
  RunInterruptible(
      [&] {
        success = RunInstallSequence(run.session);
        return 0;
      },
      [&](RunSignal signal) { OnSignal(run, signal); });
  return Conclude(run, success, false);
}
