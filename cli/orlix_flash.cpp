#include "cli/orlix_flash.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/console.h"
#include "cli/console_front_end.h"
#include "cli/flash_options.h"
#include "cli/flash_system.h"
#include "cli/interruptible_run.h"
#include "cli/json_events.h"
#include "engine/install_worker.h"
#include "engine/layout_report.h"
#include "engine/result_text.h"

namespace {

// One installation's state. The device link and its reader may outlive the
// run, so none of it is ever freed.
struct FlashRun {
  FlashRun(FlashSystem& system, const ConsoleSettings& settings)
      : frontEnd(settings, table, diagnostics, system.Services().clock),
        session(system.Services(), frontEnd, table, log) {}

  PartitionTable table{};
  ErrorLog log{};
  LayoutDiagnostics diagnostics{};
  ConsoleFrontEnd frontEnd;
  InstallSession session;
};

// The report as the result page shows it, in UTF-8 with LF line ends.
std::string ReportText(ErrorLog& log) {
  ResultText result = ComposeResultText(log, malloc);
  std::string text = Utf8FromUtf16(result.text);
  ReleaseResultText(result);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

std::string PartitionNames(const PartitionTable& table, const std::vector<uint32_t>& indexes) {
  std::string names;
  for (uint32_t index : indexes) {
    const PartitionEntry& entry = table.entries[index];
    names += (names.empty() ? "" : ", ") +
             PrintableText(entry.name, strnlen(entry.name, PARTITION_NAME_SIZE));
  }
  return names.empty() ? "none" : names;
}

std::vector<uint32_t> Incomplete(const PartitionTable& table, const std::vector<uint32_t>& done) {
  std::vector<uint32_t> rest;
  for (uint32_t i = 0; i < table.count; ++i) {
    bool complete = false;
    for (uint32_t index : done) complete = complete || index == i;
    if (!complete) rest.push_back(i);
  }
  return rest;
}

// Tells the end of the run in words and as the result event; the exit status.
int Conclude(FlashRun& run, FlashSystem& system, bool success, bool json) {
  ConsoleFrontEnd& frontEnd = run.frontEnd;
  FILE* text = frontEnd.text;
  const RunOutcome outcome = frontEnd.outcome();
  const JsonEvent failures = FailureList(run.log);
  ResultFields result{success, false, EXIT_FAILED, std::string(), frontEnd.completePartitions()};
  if (success) {
    result.exitCode = EXIT_FLASHED;
    result.text = ReportText(run.log);
    fprintf(text, "%s\n", result.text.c_str());
  } else if (outcome == RunOutcome::LAYOUT_REJECTED) {
    result.text = RejectedLayoutText(run.diagnostics);
    fputs("Nothing was sent to the phone.\n", text);
  } else if (outcome == RunOutcome::REFUSED) {
    result.exitCode = EXIT_USAGE;
    result.text =
        "Flashing erases the phone, and there is no terminal to ask: run with --yes to flash "
        "without asking. Nothing was sent to the phone.";
    fprintf(stderr, "orlix-flash: %s\n", result.text.c_str());
  } else if (outcome == RunOutcome::DECLINED) {
    result.cancelled = true;
    result.text = "Not flashed: nothing was sent to the phone.";
    fprintf(text, "%s\n", result.text.c_str());
  } else if (outcome == RunOutcome::STOPPED) {
    result.cancelled = true;
    result.exitCode = EXIT_INTERRUPTED;
    result.text = "Stopped by Ctrl+C after the block in progress.\nComplete on the phone: " +
                  PartitionNames(run.table, frontEnd.completePartitions()) + ".\nNot complete: " +
                  PartitionNames(run.table, Incomplete(run.table, frontEnd.completePartitions())) +
                  ".\nThe phone's partitions have been laid out anew: it needs a new run of the "
                  "installation before it can start.";
    fprintf(text, "%s\n", result.text.c_str());
  } else {
    result.text = ReportText(run.log);
    fprintf(stderr, "%s", result.text.c_str());
    const std::string hint = system.ConnectHint();
    if (!hint.empty()) fprintf(stderr, "%s\n", hint.c_str());
  }
  if (json) {
    fputs(JsonLine(ResultEvent(run.table, result, failures)).c_str(), stdout);
    fflush(stdout);
  }
  return result.exitCode;
}

}  // namespace

int RunOrlixFlash(const std::vector<std::string>& arguments) {
  FlashOptions options;
  int exitCode = EXIT_FLASHED;
  if (ParseFlashOptions(arguments, options, exitCode) == OptionsOutcome::EXIT) return exitCode;
  PrepareConsole();

  std::string problem;
  FILE* text = options.json ? stderr : stdout;
  FlashSystem* system = MakeFlashSystem(options, text, problem);
  if (system == nullptr) {
    fprintf(stderr, "orlix-flash: %s\n", problem.c_str());
    return EXIT_USAGE;
  }
  if (!EnterPackageFolder(options.packageFolder)) {
    fprintf(stderr, "orlix-flash: the package folder %s does not exist\n",
            options.packageFolder.c_str());
    return EXIT_USAGE;
  }

  ConsoleSettings settings;
  settings.json = options.json;
  settings.yes = options.yes;
  settings.inputIsTerminal = InputIsTerminal();
  settings.outputIsTerminal = OutputIsTerminal();
  settings.waitSeconds = options.waitSeconds;
  static FlashRun* run = new FlashRun(*system, settings);
  run->session.settings.layoutDelayMs = 0;
  run->session.settings.openTries = OpenTriesFor(options.waitSeconds);
  run->session.diagnostics = &run->diagnostics;
  run->frontEnd.deviceName = [system] { return system->DeviceName(); };

  bool success = false;
  RunInterruptible(
      [&] {
        success = RunInstallSequence(run->session);
        return 0;
      },
      [&] { run->frontEnd.Interrupt(); });
  return Conclude(*run, *system, success, options.json);
}
