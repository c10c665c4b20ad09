#include "engine/totals_text.h"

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

std::string TotalsText(uint64_t bytes, uint64_t milliseconds) {
  const double seconds = static_cast<double>(milliseconds) / 1000.0;
  char text[96];
  snprintf(text, sizeof text, "%.1f s", seconds);
  std::string line = "Sent " + MegabytesText(bytes) + " in " + text;
  if (milliseconds > 0)
    line += ", " + RateText(static_cast<double>(bytes) / seconds) + " on average";
  return line + ".";
}
