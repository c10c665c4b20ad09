#pragma once
// The JSON summary of one run, for tests and scripts.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/virtual-phone/phone_options.h"
#include "tools/virtual-phone/session_report.h"

struct RouteInfo {
  Route kind;
  std::string device;  // serial: \\.\WCEUSBSH0NN
  std::string link;    // serial: the link in the prefix
  std::string pty;     // serial: /dev/pts/K
  uint16_t port;       // tcp
};

// Strings are written byte for byte, each byte as the character of that code.
std::string SummaryJson(const SessionReport& report, const RouteInfo& route,
                        const std::vector<Fault>& faults);

bool WriteSummary(const std::string& path, const std::string& json, std::string& error);
