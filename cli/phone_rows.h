#pragma once
// Several phones on one terminal: a row per phone, redrawn in place at most
// ten times a second, each cut to the terminal's width; other text goes above
// the rows, which are drawn again below it. Any thread may call; a terminal
// that went away is written to no more.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/flash_output.h"

class PhoneRows {
 public:
  // rows: one per phone, each starting with its device.
  PhoneRows(FILE* stream, const std::vector<std::string>& devices);

  // The phone's row says text after its device; drawn now when force is set
  // or the last drawing is a tenth of a second old.
  void Set(size_t row, const std::string& text, bool force);
  // Rows held back by the limit on redrawing are drawn now.
  void Refresh();
  // A row more, for a phone that came later; its number.
  size_t Add(const std::string& device);
  // The row is drawn no more, and line goes above the rows.
  void Drop(size_t row, const std::string& line);
  // A last line below the rows, such as a tally; empty for none.
  void SetFooter(const std::string& text);
  // Lines above the rows.
  void Print(const std::string& text);
  // The rows as they end, and text below them; nothing is drawn afterwards.
  void End(const std::string& text);
  // A terminal echoed "^C" where the cursor stood.
  void CtrlCEchoed();
  void TerminalGone();

 private:
  void Draw();
  void Clear();

  FILE* stream_;
  std::mutex lock_;
  std::vector<std::string> devices_;
  std::vector<std::string> texts_;
  std::vector<bool> dropped_;
  std::string footer_;
  size_t deviceWidth_ = 0;
  size_t drawnLines_ = 0;  // what the last drawing left on the terminal
  bool drawn_ = false;
  bool stale_ = false;  // a row changed since they were drawn
  bool echoed_ = false;
  bool gone_ = false;  // the terminal went away, or the rows ended
  uint64_t lastDrawMs_ = 0;
};

// A phone's reporter on its row: its steps, its progress and its end, the
// report of a failure above the rows. The layout is shown once for all.
std::unique_ptr<FlashReporter> MakeRowReporter(PhoneRows& rows, size_t row,
                                               const std::string& device);
