#pragma once
// One installation of orlix-flash and its end: the front end, the log and the
// session of one phone, and the words its run ends with.
#include <string>
#include <vector>

#include "cli/console_front_end.h"
#include "cli/flash_output.h"
#include "cli/flash_system.h"
#include "cli/prompt_boot_tool.h"
#include "engine/install_session.h"
#include "engine/layout_parser.h"
#include "engine/logged_boot_tool.h"
#include "engine/logged_front_end.h"

// One installation's state. The device link and its reader may outlive the
// run, so none of it is ever freed; it stays reachable for leak checkers.
// table: the run's own, or one that several runs share once it is loaded.
struct FlashRun {
  FlashRun(FlashSystem& flashSystem, const ConsoleSettings& settings, InstallLog& installLog,
           PartitionTable& layout);

  FlashSystem& system;
  InstallLog& log;
  FlashOutput output;
  PartitionTable& table;
  ErrorLog errors{};
  LayoutDiagnostics diagnostics{};
  PromptBootTool prompt;
  ConsoleFrontEnd frontEnd;
  LoggedFrontEnd loggedFrontEnd;
  LoggedBootTool loggedBootTool;
  InstallSession session;
  std::string packageFolder;
  uint32_t phones;  // how many its words speak of
  // Whose logs its end names: its own system's, or every phone's for an end
  // before any phone was written to.
  std::vector<FlashSystem*> logsOf;
};

// The system's services with its boot tool replaced by bootTool, as the run
// has it logged; every other service as it was.
InstallSystem WithBootTool(InstallSystem services, BootTool& bootTool);

// The settings of orlix-flash's installations: no pause before flash.cfg is
// read, and the wait for the device as the user gave it.
void SetUpInstallation(FlashRun& run, uint32_t waitSeconds);

// The words of the end, told once through the run's output and into its log.
// stoppedNow: the program ends at once, in the middle of the run.
FlashEnding Conclude(FlashRun& run, bool success, bool stoppedNow);

// An end before any run: the words on stderr, and the result line for a
// script that asked for JSON. told: the words were printed already.
int EndBeforeTheRun(int exitCode, const std::string& problem, bool json, bool told = false);
