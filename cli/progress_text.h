#pragma once
// The words and numbers of the command line's progress: times left and the
// one line redrawn on a terminal (sizes and rates as every front end has them).
#include <cstdint>
#include <string>

#include "engine/install_progress.h"
#include "engine/totals_text.h"

// "45 s", "1 min 20 s", "2 h 05 min".
std::string DurationText(uint64_t seconds);

struct ProgressLine {
  std::string partition;  // the estimate's partition as printable text
  ProgressEstimate estimate;
};

// "system (2 of 4)  45 % of the package (211.8 MB)  28.3 MB/s  about 1 min 20 s
// left"; the rate and the time left only once they mean something.
std::string ProgressLineText(const ProgressLine& line);

// Columns of a terminal's line that the progress leaves free.
constexpr uint32_t PROGRESS_SPARE_COLUMNS = 3;

// The text cut so that it fits a line of a terminal of columns columns
// without wrapping; as it is when columns is 0 (unknown).
std::string FitToColumns(const std::string& text, uint32_t columns);

// The progress line for a terminal of columns columns: the whole line when it
// fits, else "system (2 of 4)  45 %  28.3 MB/s  1 min 20 s left", cut to fit.
std::string ProgressLineFor(const ProgressLine& line, uint32_t columns);
