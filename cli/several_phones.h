#pragma once
// Several phones flashed at once from one command: one installation per
// phone, each on a thread of its own with its own device, link, buffers,
// front end and log, all sharing the layout loaded once. One phone failing
// never stops the others; the run ends with a line per phone.
#include <string>
#include <vector>

#include "cli/flash_options.h"

// What each phone's log is named after: the last part of its device's path
// (its whole name where two would share one), keeping letters, digits, '.',
// '_' and '-'; the rest become '-'.
std::vector<std::string> PhoneLogNames(const std::vector<std::string>& devices);
// The log the user chose, or "orlix-flasher.log", with "-NAME" before its
// extension.
std::string PhoneLogPath(const std::string& chosen, const std::string& name);

// After the package folder was checked, before it is entered; the exit status.
int RunSeveralPhones(const FlashOptions& options, const std::vector<NamedPhone>& phones);
