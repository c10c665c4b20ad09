#pragma once
// The phone's printed report: the layout it received, a line per partition
// and the outcome.
#include <cstdio>
#include <string>

#include "tools/virtual-phone/session_report.h"

// A partition name for reading: printable ASCII as is, other bytes as \xHH.
std::string NameText(const ReceivedSlot& slot);

std::string SecondsText(double seconds);

void PrintLayout(const SessionReport& report, FILE* to);
void PrintPartitions(const SessionReport& report, FILE* to);
void PrintOutcome(const SessionReport& report, FILE* to);
