#pragma once
// The phones of one command, one or several, flashed at once: one
// installation per phone, each on a thread of its own with its own device,
// link, buffers, front end and log, all sharing the layout loaded once and
// the one question. One phone failing never stops the others. One phone ends
// with its own words, several with a line per phone.
#include <string>
#include <vector>

#include "cli/flash_options.h"
#include "cli/phone_watch.h"

// What each phone's log is named after: the last part of its device's path
// (its whole name where two would share one), keeping letters, digits, '.',
// '_' and '-'; the rest become '-'.
std::vector<std::string> PhoneLogNames(const std::vector<std::string>& devices);
// The log the user chose, or "orlix-flasher.log", with "-NAME" before its
// extension.
std::string PhoneLogPath(const std::string& chosen, const std::string& name);

// After the package folder was checked, before it is entered; phones: as
// the options name them, none for the one phone a search finds. The exit
// status.
int FlashPhones(const FlashOptions& options, const std::vector<NamedPhone>& phones);

// --watch: a station that flashes every phone watch tells of as it is
// plugged in, until stopped. After the package folder was checked, before it
// is entered. The exit status.
int WatchPhones(const FlashOptions& options, PhoneWatch& watch);
