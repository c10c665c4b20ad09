#include "cli/console_front_end.h"

#include <cstdlib>
#include <cstring>

#include "cli/console.h"
#include "cli/flash_options.h"
#include "cli/json_events.h"
#include "cli/progress_text.h"
#include "engine/layout_report.h"

namespace {

constexpr uint32_t REDRAW_MS = 100;

std::string NameOf(const PartitionEntry& entry) {
  return PrintableText(entry.name, strnlen(entry.name, PARTITION_NAME_SIZE));
}

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(const ConsoleSettings& settings, const PartitionTable& table,
                                 const LayoutDiagnostics& diagnostics, Clock& clock)
    : text(settings.json ? stderr : stdout),
      readAnswer(ReadAnswerLine),
      settings_(settings),
      table_(table),
      diagnostics_(diagnostics),
      clock_(clock) {}

void ConsoleFrontEnd::Say(const std::string& line) {
  fputs(line.c_str(), text);
  fputc('\n', text);
  fflush(text);
}

void ConsoleFrontEnd::Event(const std::string& jsonLine) {
  if (!settings_.json) return;
  fputs(jsonLine.c_str(), events);
  fflush(events);
}

// The first report is the layout's; the rest of a failure's three say nothing
// new here, the result does.
void ConsoleFrontEnd::LayoutLoaded(bool success) {
  if (layoutReported_) return;
  layoutReported_ = true;
  if (!success) {
    if (diagnostics_.message == nullptr) return;
    outcome_ = RunOutcome::LAYOUT_REJECTED;
    Event(JsonLine(LayoutRejectedEvent(diagnostics_)));
    fputs(RejectedLayoutText(diagnostics_).c_str(), text);
    fflush(text);
    return;
  }
  Event(JsonLine(LayoutAcceptedEvent(table_)));
  fputs(LayoutTableText(table_).c_str(), text);
  fputc('\n', text);
  fflush(text);
  for (uint32_t i = 0; i < table_.count; ++i) {
    bytesTotal_ += table_.entries[i].dataLength;
  }
}

void ConsoleFrontEnd::Connected(bool success) {
  if (!success) return;
  Event(JsonLine(ConnectedEvent(deviceName ? deviceName() : "", tries_)));
  Say("Sending the partition layout; the phone may take a while to prepare its flash.");
}

void ConsoleFrontEnd::Finished(bool) { EndProgressLine(); }

bool ConsoleFrontEnd::AskToFlash() {
  fputs("Flashing erases the phone and writes the partitions above. Flash it now? [y/N] ", text);
  fflush(text);
  std::string answer;
  if (!readAnswer(answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

bool ConsoleFrontEnd::WaitForConnectStage() {
  if (!settings_.yes) {
    if (!settings_.inputIsTerminal) {
      outcome_ = RunOutcome::REFUSED;
      return true;
    }
    if (!AskToFlash()) {
      outcome_ = RunOutcome::DECLINED;
      return true;
    }
  }
  Say("Connecting: the phone's boot loader has " + std::to_string(settings_.waitSeconds) +
      " s to appear.");
  return true;
}

bool ConsoleFrontEnd::WaitForProgressStage() {
  progressStageShown_ = true;
  return true;
}

// Asked before connecting, once more just before the layout goes out (where a
// stop is still free of consequences), and before every block.
bool ConsoleFrontEnd::Cancelled() {
  const RunOutcome outcome = outcome_.load();
  if (outcome == RunOutcome::DECLINED || outcome == RunOutcome::REFUSED) return true;
  if (!progressStageShown_) return stage_.load() == ABANDONED;
  uint32_t expected = PREPARING;
  if (stage_.compare_exchange_strong(expected, COMMITTED)) return false;
  return expected == ABANDONED || stopRequested_.load();
}

// The progress line belongs to the installation's thread; an interruption
// only starts a line of its own.
void ConsoleFrontEnd::Interrupt() {
  const char* lineBreak = lineOpen_.load() ? "\n" : "";
  uint32_t expected = PREPARING;
  if (stage_.compare_exchange_strong(expected, ABANDONED)) {
    Say(std::string(lineBreak) + "Stopped by Ctrl+C before anything was written to the phone.");
    fflush(stdout);
    std::_Exit(EXIT_INTERRUPTED);
  }
  if (!stopRequested_.exchange(true)) {
    outcome_ = RunOutcome::STOPPED;
    Say(std::string(lineBreak) +
        "Stopping after the block in progress (Ctrl+C again stops at once).");
    return;
  }
  Say(std::string(lineBreak) +
      "Stopped by Ctrl+C at once: the phone needs a new run of the installation.");
  fflush(stdout);
  std::_Exit(EXIT_INTERRUPTED);
}

void ConsoleFrontEnd::TransportOpened(uint32_t tries, const std::string&) {
  tries_ = tries;
  const std::string device = deviceName ? deviceName() : std::string("the phone");
  Say("Connected to " + device +
      (tries == 1 ? "." : " after " + std::to_string(tries) + " tries."));
}

void ConsoleFrontEnd::BlockSent(const BlockProgress& progress) {
  const uint32_t now = clock_.NowMs();
  if (!started_) {
    started_ = true;
    firstBlockStart_ = now - progress.elapsedMs;
  }
  if (progress.partition != current_) {
    current_ = progress.partition;
    partitionStart_ = now - progress.elapsedMs;
    partitionBlocks_ = 0;
  }
  ++partitionBlocks_;
  ++blocksDone_;
  bytesDone_ = progress.bytesDone;
  bytesTotal_ = progress.bytesTotal;
  Event(JsonLine(BlockEvent(table_, progress)));
  if (settings_.outputIsTerminal && !settings_.json) {
    DrawProgress(progress.bytesDone == progress.bytesTotal);
  }
}

void ConsoleFrontEnd::PartitionSent(uint32_t partition) {
  complete_.push_back(partition);
  const PartitionEntry& entry = table_.entries[partition];
  const bool sent = partition == current_;
  const uint32_t elapsed = sent ? clock_.NowMs() - partitionStart_ : 0;
  const uint32_t blocks = sent ? partitionBlocks_ : 0;
  Event(JsonLine(PartitionEvent(table_, partition, blocks, elapsed)));
  if (settings_.json || settings_.outputIsTerminal || entry.dataLength == 0) return;
  char line[160];
  const double seconds = elapsed / 1000.0;
  snprintf(line, sizeof line, "%s: %s in %u blocks, %.1f s, %s", NameOf(entry).c_str(),
           MegabytesText(entry.dataLength).c_str(), blocks, seconds,
           RateText(elapsed == 0 ? 0.0 : entry.dataLength / seconds).c_str());
  Say(line);
}

void ConsoleFrontEnd::DrawProgress(bool force) {
  const uint32_t now = clock_.NowMs();
  if (!force && drawnLength_ != 0 && now - lastDraw_ < REDRAW_MS) return;
  lastDraw_ = now;
  const ProgressLine line{
      NameOf(table_.entries[current_]), current_ + 1, table_.count, bytesDone_, bytesTotal_,
      now - firstBlockStart_,           blocksDone_};
  std::string shown = ProgressLineText(line);
  const size_t length = shown.size();
  // Over the previous line, without terminal escapes: spaces clear its rest.
  if (length < drawnLength_) shown.append(drawnLength_ - length, ' ');
  fputc('\r', text);
  fputs(shown.c_str(), text);
  fflush(text);
  drawnLength_ = length;
  lineOpen_ = true;
}

void ConsoleFrontEnd::EndProgressLine() {
  if (drawnLength_ == 0) return;
  fputc('\n', text);
  fflush(text);
  drawnLength_ = 0;
  lineOpen_ = false;
}
