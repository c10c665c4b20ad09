#pragma once
// The machine-readable face of orlix-flash: one JSON object per line on
// standard output, with field names that scripts may rely on.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/error_log.h"
#include "engine/front_end.h"
#include "engine/layout_parser.h"
#include "engine/partition_table.h"

using JsonEvent = nlohmann::ordered_json;

// 8-bit text as the installer shows it: each byte the character of its value.
std::string WidenedUtf8(const char* text, size_t length);

JsonEvent LayoutAcceptedEvent(const PartitionTable& table);
JsonEvent LayoutRejectedEvent(const LayoutDiagnostics& diagnostics);
JsonEvent ConnectedEvent(const std::string& device, uint32_t tries);
JsonEvent BlockEvent(const PartitionTable& table, const BlockProgress& progress);
JsonEvent PartitionEvent(const PartitionTable& table, uint32_t partition, uint32_t blocks,
                         uint32_t elapsedMs);

struct ResultFields {
  bool success = false;
  bool cancelled = false;
  int exitCode = 0;
  std::string text;                             // as printed
  std::vector<std::string> completePartitions;  // names as JsonName gives them
  std::string stopRequestedBy;                  // "Ctrl+C", "SIGTERM", ...; empty: none
  std::string logPath;                          // empty: no log was written
};
// The failures newest first, as the report lists them, each with its cause
// (null for none); read before the report empties the log.
JsonEvent FailureList(const ErrorLog& log);
JsonEvent ResultEvent(const ResultFields& result, const JsonEvent& failures);

// The event with "device" after "event": one of several phones, named as the
// user named it; a station's phone also with its "serial" (null for none).
JsonEvent WithDevice(const JsonEvent& event, const std::string& device,
                     const std::string* serial = nullptr);

// One phone's line of the summary that ends a run of several phones.
struct PhoneSummary {
  std::string device;
  std::string result;  // "flashed", "failed" or "stopped"
  int exitCode = 0;
  uint64_t elapsedMs = 0;
  std::string cause;  // the failure in one sentence; empty for none
  std::string logPath;
  std::optional<std::string> serial;  // a station's phone: its serial, empty when it has none
};
JsonEvent SummaryEvent(const std::vector<PhoneSummary>& phones, int exitCode);

// A partition's name as the events give it.
std::string JsonName(const PartitionEntry& entry);

// One line: the object and a newline.
std::string JsonLine(const JsonEvent& event);
