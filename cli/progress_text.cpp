#include "cli/progress_text.h"

#include <cstdio>

std::string MegabytesText(uint64_t bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string RateText(double bytesPerSecond) {
  char text[32];
  snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
  return text;
}

std::string DurationText(uint64_t seconds) {
  char text[48];
  if (seconds < 60) {
    snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(seconds));
  } else if (seconds < 3600) {
    snprintf(text, sizeof text, "%llu min %llu s", static_cast<unsigned long long>(seconds / 60),
             static_cast<unsigned long long>(seconds % 60));
  } else {
    snprintf(text, sizeof text, "%llu h %02llu min",
             static_cast<unsigned long long>(seconds / 3600),
             static_cast<unsigned long long>(seconds / 60 % 60));
  }
  return text;
}

namespace {

// compact: without the package's size and the words around it, for narrow
// terminals.
std::string ProgressText(const ProgressLine& line, bool compact) {
  const uint64_t percent = line.bytesTotal == 0 ? 100 : line.bytesDone * 100 / line.bytesTotal;
  char head[160];
  if (compact) {
    snprintf(head, sizeof head, "%s (%u of %u)  %llu %%", line.partition.c_str(), line.position,
             line.partitions, static_cast<unsigned long long>(percent));
  } else {
    snprintf(head, sizeof head, "%s (%u of %u)  %llu %% of the package (%s)",
             line.partition.c_str(), line.position, line.partitions,
             static_cast<unsigned long long>(percent), MegabytesText(line.bytesTotal).c_str());
  }
  std::string text = head;
  if (line.blocksDone < BLOCKS_BEFORE_ESTIMATE || line.elapsedMs == 0) return text;
  const double rate = static_cast<double>(line.bytesDone) * 1000.0 / line.elapsedMs;
  text += "  " + RateText(rate);
  if (rate >= 1.0 && line.bytesDone < line.bytesTotal) {
    const double left = static_cast<double>(line.bytesTotal - line.bytesDone) / rate;
    text += std::string(compact ? "  " : "  about ") +
            DurationText(static_cast<uint64_t>(left + 0.5)) + " left";
  }
  return text;
}

}  // namespace

std::string ProgressLineText(const ProgressLine& line) { return ProgressText(line, false); }

std::string FitToColumns(const std::string& text, uint32_t columns) {
  // The last column is left free, and two more for the "^C" a terminal echoes:
  // a line that reaches the end wraps, and every redraw starts a new one.
  if (columns == 0) return text;
  const size_t room = columns > PROGRESS_SPARE_COLUMNS ? columns - PROGRESS_SPARE_COLUMNS : 0;
  return text.size() <= room ? text : text.substr(0, room);
}

std::string ProgressLineFor(const ProgressLine& line, uint32_t columns) {
  const std::string full = ProgressText(line, false);
  if (columns == 0 || full.size() + PROGRESS_SPARE_COLUMNS <= columns) return full;
  return FitToColumns(ProgressText(line, true), columns);
}

std::string TotalsText(uint64_t bytes, uint64_t milliseconds) {
  const double seconds = static_cast<double>(milliseconds) / 1000.0;
  char text[96];
  snprintf(text, sizeof text, "%.1f s", seconds);
  std::string line = "Sent " + MegabytesText(bytes) + " in " + text;
  if (milliseconds > 0)
    line += ", " + RateText(static_cast<double>(bytes) / seconds) + " on average";
  return line + ".";
}
