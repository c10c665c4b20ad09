/*
 * Checks the text a progress display shows: durations, the full progress line and how it is fitted
 * to a terminal's width. Line builds an estimate from published blocks, and the tests compare the
 * text made from it with literal strings. Times are passed in as plain numbers, so no result
 * depends on a clock.
 */
#include "cli/progress_text.h"

#include <gtest/gtest.h>

namespace {

// From one hour on the seconds are dropped and the minutes padded to two digits: 7500 s is 2 h and
// 300 s, so "2 h 05 min".
TEST(ProgressText, Durations) {
  const struct {
    uint64_t seconds;
    const char* text;
  } durations[] = {{0, "0 s"},          {59, "59 s"},          {60, "1 min 0 s"},
                   {80, "1 min 20 s"},  {3599, "59 min 59 s"}, {3600, "1 h 00 min"},
                   {7500, "2 h 05 min"}};
  for (const auto& d : durations) EXPECT_EQ(d.text, DurationText(d.seconds)) << d.seconds;
}

// The engine's estimate after blocks blocks of which the first began
// elapsedMs ago, at partition (1-based place) of partitions.
ProgressLine Line(const char* name, uint32_t place, uint32_t partitions, uint64_t done,
                  uint64_t total, uint32_t elapsedMs, uint32_t blocks) {
  PartitionTable table = {};
  table.count = partitions;
  InstallProgress published;
  for (uint32_t i = 0; i < blocks; ++i) {
    // Every block carries the same running total and the same time, 1000; only the number of
    // blocks grows, so the rate follows from done over elapsedMs.
    PublishBlock(published, BlockProgress{place - 1, 540672, true, 0, done, total}, 1000);
  }
  return ProgressLine{name, EstimateProgress(published, table, 1000 + elapsedMs)};
}

TEST(ProgressText, LineTellsTheRateAndTimeLeftOnceTheyMeanSomething) {
  struct Case {
    const char* what;
    ProgressLine line;
    const char* text;
  };
  // Percentages round down: 1081344 of 211800000 is 0.51 %, shown as 0. 95310000 bytes in 3370 ms
  // make 28.3 MB/s, at which the other 116490000 take 4.1 s.
  const Case cases[] = {
      {"first blocks: no rate yet", Line("boot", 1, 3, 1081344, 211800000, 40, 2),
       "boot (1 of 3)  0 % of the package (211.8 MB)"},
      {"rate and time left", Line("system", 2, 3, 95310000, 211800000, 3370, 177),
       "system (2 of 3)  45 % of the package (211.8 MB)  28.3 MB/s  about 4 s left"},
      {"a long way to go", Line("system", 2, 3, 2000000, 211800000, 1000, 4),
       "system (2 of 3)  0 % of the package (211.8 MB)  2.0 MB/s  about 1 min 45 s left"},
      {"all done within a second", Line("data", 3, 3, 1000, 1000, 10, 3),
       "data (3 of 3)  100 % of the package (0.0 MB)"},
      {"no time has passed", Line("boot", 1, 1, 5000, 10000, 0, 5),
       "boot (1 of 1)  50 % of the package (0.0 MB)"},
      {"a rate too small to tell the time left", Line("boot", 1, 1, 1, 10000000, 60000, 4),
       "boot (1 of 1)  0 % of the package (10.0 MB)  0.0 MB/s  more than 1 h 39 min left"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, ProgressLineText(c.line)) << c.what;
}

// A line as wide as the terminal would wrap into a new line at every redraw;
// a narrow one gets the short form, cut to fit.
TEST(ProgressText, FitsTheTerminalAndEndsWithTheTotals) {
  const std::string line = "system (2 of 3)  45 % of the package (211.8 MB)";
  // A width of 0 sets no limit. Otherwise three columns stay free: the 47 characters fit into 50
  // columns, 40 columns leave 37 and 2 leave none.
  EXPECT_EQ(line, FitToColumns(line, 0));
  EXPECT_EQ(line, FitToColumns(line, static_cast<uint32_t>(line.size() + 3)));
  EXPECT_EQ(line.substr(0, 37), FitToColumns(line, 40));
  EXPECT_EQ("", FitToColumns(line, 2));
  const ProgressLine progress = Line("system", 2, 3, 95310000, 211800000, 3370, 177);
  const std::string full =
      "system (2 of 3)  45 % of the package (211.8 MB)  28.3 MB/s  about 4 s left";
  EXPECT_EQ(full, ProgressLineFor(progress, 0));
  EXPECT_EQ(full, ProgressLineFor(progress, static_cast<uint32_t>(full.size() + 3)));
  // The full text has 74 characters, so 60 columns get the short form with its 42; 30 columns cut
  // that to 27.
  EXPECT_EQ("system (2 of 3)  45 %  28.3 MB/s  4 s left", ProgressLineFor(progress, 60));
  EXPECT_EQ("system (2 of 3)  45 %  28.3", ProgressLineFor(progress, 30));
}

}  // namespace
