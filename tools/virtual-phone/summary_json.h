#pragma once
// The JSON summary of one run, for tests and scripts.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/virtual-phone/phone_options.h"
#include "tools/virtual-phone/session_report.h"

struct RouteInfo {
  Route kind;
  std::string device;     // serial in a Wine prefix: \\.\WCEUSBSH0NN; empty for --link
  std::string link;       // serial: the link in the prefix or the --link path
  std::string pty;        // serial: /dev/pts/K
  uint16_t port;          // tcp
  std::string path = {};  // tty: the device; functionfs: the mounted instance
  // functionfs: the values of SET_CONTROL_LINE_STATE in order, and the setup
  // packets of other control requests (refused), in hexadecimal
  std::vector<uint16_t> lineStates = {};
  std::vector<std::string> refusedRequests = {};
};

// Compact, ASCII-only JSON. Strings are taken byte for byte, each byte as the
// character of that code (written \u00XX from 0x7F on).
std::string SummaryJson(const SessionReport& report, const RouteInfo& route,
                        const std::vector<Fault>& faults);

bool WriteSummary(const std::string& path, const std::string& json, std::string& error);
