#include "cli/flash_run.h"

#include <cstdio>

#include "cli/console.h"
#include "cli/flash_ending.h"

InstallSystem WithBootTool(InstallSystem services, BootTool& bootTool) {
  services.bootTool = &bootTool;
  return services;
}

FlashRun::FlashRun(FlashSystem& flashSystem, const ConsoleSettings& settings,
                   InstallLog& installLog, PartitionTable& layout)
    : system(flashSystem),
      log(installLog),
      table(layout),
      prompt(output, [&flashSystem] { return flashSystem.NamedDevicePresent(); }),
      frontEnd(settings, table, diagnostics, *flashSystem.Services(prompt).clock, output),
      loggedFrontEnd(frontEnd, installLog, table, diagnostics, errors),
      loggedBootTool(*flashSystem.Services(prompt).bootTool, installLog),
      session(WithBootTool(flashSystem.Services(prompt), loggedBootTool), loggedFrontEnd, table,
              errors),
      phones(settings.phones),
      logsOf{&flashSystem} {}

void SetUpInstallation(FlashRun& run, uint32_t waitSeconds) {
  InstallSettings& install = run.session.settings;
  install.layoutDelayMs = 0;
  if (waitSeconds == 0) {
    install.openTries = 1;
    install.openPauseMs = 0;
  } else {
    // With a wait, time is the limit and not the count: 30 seconds become 30000 ms. The product
    // fits 32 bits up to 4294967 seconds.
    install.openTries = UINT32_MAX;
    install.openWaitMs = waitSeconds * 1000;
  }
  run.session.diagnostics = &run.diagnostics;
}

FlashEnding Conclude(FlashRun& run, bool success, bool stoppedNow) {
  ConsoleFrontEnd& frontEnd = run.frontEnd;
  EndingFacts facts;
  facts.success = success;
  facts.outcome = frontEnd.outcome();
  facts.stop = frontEnd.stopRequested();
  facts.cancelled = run.session.cancelled && facts.stop != StopSource::NONE;
  facts.stoppedNow = stoppedNow;
  facts.run = frontEnd.Facts();
  facts.phones = run.phones;
  for (FlashSystem* system : run.logsOf) {
    facts.logs.push_back(LogPlace{system->LogPath(), system->LogProblem()});
  }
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
  return ending;
}

int EndBeforeTheRun(int exitCode, const std::string& problem, bool json, bool told) {
  if (!told) PutText(stderr, "orlix-flash: " + problem + "\n");
  if (json) {
    ResultFields result;
    result.exitCode = exitCode;
    result.text = problem;
    PutText(stdout, JsonLine(ResultEvent(result, JsonEvent::array())));
    fflush(stdout);
  }
  return exitCode;
}
