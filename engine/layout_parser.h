#pragma once
// The layout loader: flash.cfg read through the file seam into a validated
// partition table.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/error_log.h"
#include "engine/layout_files.h"
#include "engine/partition_table.h"

// Characters per read of flash.cfg; a longer physical line arrives in pieces.
constexpr uint32_t LAYOUT_LINE_CHARACTERS = 255;

// Something the loader accepted that a package maker likely did not mean.
struct LayoutWarning {
  uint32_t physicalLine;  // 1-based line of flash.cfg
  std::string text;       // printable, without the line
};

// Where a failed load stopped, for front ends that say more than the report.
struct LayoutDiagnostics {
  const char* message;    // the recorded message, or null after success
  uint32_t physicalLine;  // 1-based line of flash.cfg the failing read came from; 0 before any
  uint32_t piece;         // 1-based 255-character piece of that physical line
  // The failing piece as read (CR LF already read as LF, the LF itself dropped).
  char text[LAYOUT_LINE_CHARACTERS + 1];
  uint32_t textLength;
  // The system's words where a file was the reason ("flash.cfg: Is a
  // directory", "boot.img: Permission denied"), or what the message stands
  // for where it would mislead ("a size of 0 needs the asize flag"); empty
  // otherwise.
  std::string cause;
  // In the order of the lines, also those read before a failure.
  std::vector<LayoutWarning> warnings;
};

// Reads through files and fills table on success (its count is left alone on
// failure); otherwise records exactly one failure in log. diagnostics may be
// null.
bool LoadPartitionLayoutFrom(LayoutFiles& files, PartitionTable& table, ErrorLog& log,
                             LayoutDiagnostics* diagnostics);

// A size spec: digits and at most one unit letter (k, m, b), in any order.
bool ParseSizeSpec(const char* text, uint32_t length, uint32_t& value);

// The "|"-separated type-and-flags token; never fails. The words that are
// neither a type nor a flag, which it ignores, go to ignored when given.
void ParseTypeAndFlags(const char* token, uint32_t length, PartitionType& type,
                       PartitionFlags& flags, std::vector<std::string>* ignored = nullptr);
