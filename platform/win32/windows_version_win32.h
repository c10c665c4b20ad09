#pragma once
// The version of Windows the program runs on, for the log.
#include <string>

// "Windows 10.0 build 19045, 64-bit", with the service pack where there is
// one; "Windows, version unknown" when the system does not say.
std::string WindowsVersionText();
