/*
 * Prints a SessionReport as text for a reader: the received layout as a table with its verdict,
 * one line per partition, and the outcome. Each Print function writes to the stream it is given
 * and flushes it before returning, so its part shows up even if the run goes on for long.
 */
#include "tools/virtual-phone/report_text.h"

std::string NameText(const ReceivedSlot& slot) {
  std::string text;
  for (uint32_t i = 0; i < slot.nameLength; ++i) {
    uint8_t c = slot.name[i];
    // The backslash is escaped too, as \x5C, so that a real backslash in a name cannot be mistaken
    // for the start of an escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

std::string SecondsText(double seconds) {
  char text[32];
  // %g drops trailing zeros: 60.0 gives "60 s" and 0.2 gives "0.2 s".
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

void PrintLayout(const SessionReport& report, FILE* to) {
  const ReceivedLayout& layout = report.layout;
  std::fprintf(to, "Layout received: count %u, format %u, checksum 0x%08X (%s)\n", layout.count,
               layout.format, layout.checksum,
               layout.checksum == layout.computedChecksum ? "matches" : "does not match");
  // The column widths must match those of the row format in the loop below.
  std::fprintf(to, "  %-2s %-20s %10s %11s  %-22s %s\n", "#", "name", "size", "data length",
               "flags", "type");
  for (uint32_t i = 0; i < layout.slotCount; ++i) {
    const ReceivedSlot& slot = layout.slots[i];
    std::fprintf(to, "  %-2u %-20s %10u %11u  %-22s %s\n", i, NameText(slot).c_str(), slot.size,
                 slot.dataLength, FlagsText(slot.flags).c_str(), TypeText(slot.type).c_str());
  }
  const LayoutVerdict& verdict = report.layoutVerdict;
  if (verdict.status == 1) {
    std::fprintf(to, "Layout verdict: accepted\n");
  } else {
    std::fprintf(to, "Layout verdict: status %u, %s\n", verdict.status, verdict.reason.c_str());
  }
  std::fflush(to);
}

void PrintPartitions(const SessionReport& report, FILE* to) {
  for (const PartitionReport& p : report.partitions) {
    // index is a position in the layout's table, so the partitions and the layout must come from
    // the same session.
    const ReceivedSlot& slot = report.layout.slots[p.index];
    std::fprintf(to, "Partition %u %s: %u of %u bytes, %u of %u blocks of %u", p.index,
                 NameText(slot).c_str(), p.bytes, p.expectedBytes, p.blocks, p.expectedBlocks,
                 p.blockSize);
    if (!p.file.empty()) std::fprintf(to, ", file %s", p.file.c_str());
    std::fprintf(to, ": %s\n", PartitionVerdictName(p.verdict));
  }
  std::fflush(to);
}

void PrintOutcome(const SessionReport& report, FILE* to) {
  // The colon appears only when there is a reason to follow it.
  std::fprintf(to, "Installation %s%s%s\n", SessionResultName(report.result),
               report.reason.empty() ? "" : ": ", report.reason.c_str());
  std::fflush(to);
}
