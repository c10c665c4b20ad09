#pragma once
// The caller's command that pulls the cable at --unplug's step.
#include <string>

// Runs command with /bin/sh -c and waits for it at most seconds (a stop
// request ends the wait too; the command is then killed). True when it
// exited with status 0; how tells what became of it.
bool RunUnplugCommand(const std::string& command, double seconds, std::string& how);
