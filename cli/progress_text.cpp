#include "cli/progress_text.h"

#include <cstdio>

// Shows two units at most: 59 gives "59 s", 125 gives "2 min 5 s" and 3725 gives "1 h 02 min",
// with the remaining seconds dropped.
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
// terminals. The place in the table counts from 1, as the wizard counts it.
std::string ProgressText(const ProgressLine& line, bool compact) {
  const ProgressEstimate& e = line.estimate;
  // snprintf cuts a head that would not fit, so a very long partition name shortens the line
  // instead of overrunning the array.
  char head[160];
  if (compact) {
    snprintf(head, sizeof head, "%s (%u of %u)  %u %%", line.partition.c_str(), e.partition + 1,
             e.partitions, e.percent);
  } else {
    snprintf(head, sizeof head, "%s (%u of %u)  %u %% of the package (%s)", line.partition.c_str(),
             e.partition + 1, e.partitions, e.percent, MegabytesText(e.bytesTotal).c_str());
  }
  std::string text = head;
  // Rate and time left appear only once the estimate marks them as known. A time above
  // ESTIMATE_MAX_SECONDS is given as "more than" that limit.
  if (e.rateKnown) text += "  " + RateText(e.bytesPerSecond);
  if (e.timeLeftKnown && e.secondsLeft > ESTIMATE_MAX_SECONDS) {
    text += "  more than " + DurationText(ESTIMATE_MAX_SECONDS) + " left";
  } else if (e.timeLeftKnown) {
    text += std::string(compact ? "  " : "  about ") + DurationText(e.secondsLeft) + " left";
  }
  return text;
}

}  // namespace

std::string ProgressLineText(const ProgressLine& line) { return ProgressText(line, false); }

std::string FitToColumns(const std::string& text, uint32_t columns) {
  // The last column is left free, and two more for the "^C" a terminal echoes:
  // a line that reaches the end wraps, and every redraw starts a new one.
  if (columns == 0) return text;
  // The comparison keeps the unsigned subtraction from wrapping; a terminal too narrow for the
  // spare columns gets an empty text.
  const size_t room = columns > PROGRESS_SPARE_COLUMNS ? columns - PROGRESS_SPARE_COLUMNS : 0;
  return text.size() <= room ? text : text.substr(0, room);
}

// Tries the full form, then the compact one, and cuts the compact one if even that is too long.
// Zero columns means no limit.
std::string ProgressLineFor(const ProgressLine& line, uint32_t columns) {
  const std::string full = ProgressText(line, false);
  if (columns == 0 || full.size() + PROGRESS_SPARE_COLUMNS <= columns) return full;
  return FitToColumns(ProgressText(line, true), columns);
}
