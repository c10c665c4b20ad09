#pragma once
// What orlix-flash tells its user, through one output chosen once: a reporter
// per mode (a line redrawn on a terminal, plain lines for a file or pipe, JSON
// events for scripts). Every call may come from the installation's thread or
// from the thread that hears signals; the output keeps them apart, and after
// the ending it tells nothing more.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/json_events.h"
#include "cli/progress_text.h"
#include "engine/front_end.h"
#include "engine/layout_parser.h"
#include "engine/partition_table.h"

// How the run ended, in words for people and as the JSON result.
struct FlashEnding {
  ResultFields result;  // its text is what people read
  std::string cause;    // the failure or the stop in a sentence; empty on success
  JsonEvent failures = JsonEvent::array();
};

class FlashReporter {
 public:
  virtual ~FlashReporter() = default;
  virtual void LayoutAccepted(const PartitionTable& table) = 0;
  virtual void LayoutRejected(const LayoutDiagnostics& diagnostics) = 0;
  // A line of text for people; JSON has events for what matters to scripts.
  virtual void Say(const std::string& line) = 0;
  // Ctrl+C was pressed: a terminal may have echoed "^C" behind the text.
  virtual void CtrlCEchoed() = 0;
  virtual void Connected(const std::string& device, uint32_t tries) = 0;
  virtual void Block(const PartitionTable& table, const BlockProgress& block,
                     const ProgressLine& line) = 0;
  // blocks and elapsedMs: of the partition's own exchanges; 0 for one without data.
  virtual void Partition(const PartitionTable& table, uint32_t index, uint32_t blocks,
                         uint32_t elapsedMs) = 0;
  virtual void End(const FlashEnding& ending) = 0;
  // The terminal went away: a reporter that writes to it writes nothing more.
  virtual void TerminalGone() = 0;
  // Progress held back by the limit on redrawing is shown now, so that a
  // phone that stalls leaves its latest block on the screen.
  virtual void Refresh() {}
};

// Each line of text, the last one ended too, behind "[device] ".
std::string DeviceLines(const std::string& device, const std::string& text);

// One line on a terminal, redrawn in place at most ten times a second and cut
// to the terminal's width; other text on lines of its own above it.
std::unique_ptr<FlashReporter> MakeTerminalReporter(FILE* stream);
// A line per partition and for each step, for a file or a pipe. device: one
// of several phones, whose lines start with "[device] " and who leaves the
// layout to be shown once for all.
std::unique_ptr<FlashReporter> MakePlainReporter(FILE* stream, bool isTerminal,
                                                 const std::string& device = std::string());
// One JSON object per line; those of one of several phones with its device,
// and a station's phone with its serial too.
std::unique_ptr<FlashReporter> MakeJsonReporter(FILE* stream, bool isTerminal,
                                                const std::string& device = std::string(),
                                                const std::string* serial = nullptr);

class FlashOutput {
 public:
  void Add(std::unique_ptr<FlashReporter> reporter);

  void LayoutAccepted(const PartitionTable& table);
  void LayoutRejected(const LayoutDiagnostics& diagnostics);
  void Say(const std::string& line);
  void CtrlCEchoed();
  void Connected(const std::string& device, uint32_t tries);
  void Block(const PartitionTable& table, const BlockProgress& block, const ProgressLine& line);
  void Partition(const PartitionTable& table, uint32_t index, uint32_t blocks, uint32_t elapsedMs);
  // Once: whatever comes afterwards is dropped.
  void End(const FlashEnding& ending);
  void TerminalGone();
  void Refresh();

 private:
  template <typename Call>
  void Each(Call call);

  std::mutex lock_;
  bool ended_ = false;
  std::vector<std::unique_ptr<FlashReporter>> reporters_;
};

// The output of a run: text for people on stdout, or on stderr beside JSON
// events on stdout; on a terminal the redrawn line, else plain lines.
void ChooseOutput(FlashOutput& output, bool json);
