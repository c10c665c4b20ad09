#include "cli/console_front_end.h"

#include "cli/console.h"

namespace {

struct StopSourceTexts {
  StopSource source;
  const char* words;  // for people
  const char* name;   // for scripts
};

const StopSourceTexts STOP_SOURCES[] = {
    {StopSource::INTERRUPT, "Ctrl+C", "Ctrl+C"},
    {StopSource::TERMINATE, "a request to terminate (SIGTERM)", "SIGTERM"},
    {StopSource::CONSOLE_CLOSED, "the closing of its console", "console closed"},
};

// Null for NONE, which has no row above; both callers then use words of their own.
const StopSourceTexts* TextsOf(StopSource source) {
  for (const StopSourceTexts& texts : STOP_SOURCES) {
    if (texts.source == source) return &texts;
  }
  return nullptr;
}

}  // namespace

std::string StopSourceWords(StopSource source) {
  const StopSourceTexts* texts = TextsOf(source);
  return texts != nullptr ? texts->words : "nothing";
}

std::string StopSourceName(StopSource source) {
  const StopSourceTexts* texts = TextsOf(source);
  return texts != nullptr ? texts->name : "";
}

ConsoleFrontEnd::ConsoleFrontEnd(const ConsoleSettings& settings, const PartitionTable& table,
                                 const LayoutDiagnostics& diagnostics, Clock& clock,
                                 FlashOutput& output)
    : readAnswer(ReadAnswerLine),
      settings_(settings),
      table_(table),
      diagnostics_(diagnostics),
      clock_(clock),
      output_(output) {}

// The first report is the layout's; the rest of a failure's three say nothing
// new here, the ending does.
void ConsoleFrontEnd::LayoutLoaded(bool success) {
  if (layoutReported_) return;
  layoutReported_ = true;
  if (!success) {
    // Without a message outcome_ stays RUNNING, for which DescribeEnding has no branch, so the
    // error records tell the failure.
    if (diagnostics_.message == nullptr) return;
    outcome_ = RunOutcome::LAYOUT_REJECTED;
    output_.LayoutRejected(diagnostics_);
    return;
  }
  output_.LayoutAccepted(table_);
  if (table_.count == 0) outcome_ = RunOutcome::EMPTY_LAYOUT;
}

// Shows the device and tries that TransportOpened stored, so that call has to come first.
void ConsoleFrontEnd::Connected(bool success) {
  if (!success) return;
  output_.Connected(device_, tries_);
  output_.Say("Sending the partition layout; the phone may take a while to prepare its flash.");
}

// A failure ends the transfer where it happened: a block that stalls counts
// until its wait gave up.
void ConsoleFrontEnd::Finished(bool success) {
  if (success) return;
  std::lock_guard<std::mutex> hold(factsLock_);
  if (progress_.blocks.load() > 0)
    facts_.transferMs = clock_.NowMs() - progress_.firstBlockStartMs.load();
}

void ConsoleFrontEnd::EndQuestionLine() {
  if (questionStream == nullptr) return;
  PutText(questionStream, "\n");
  fflush(questionStream);
}

std::string ConsoleFrontEnd::Question() const {
  if (settings_.phones <= 1) {
    return "Flashing erases the phone and writes the partitions above. Flash it now? [y/N] ";
  }
  return "Flashing erases all " + std::to_string(settings_.phones) +
         " phones and writes the partitions above. Flash them now? [y/N] ";
}

bool ConsoleFrontEnd::AskToFlash() {
  if (questionStream == nullptr) return false;
  PutText(questionStream, Question());
  fflush(questionStream);
  asking_ = true;
  std::string answer;
  const bool answered = readAnswer(answer);
  // Ctrl+D leaves the cursor behind the question; Ctrl+C's line ends there.
  if (asking_.exchange(false) && !answered) EndQuestionLine();
  if (!answered) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

void ConsoleFrontEnd::Continued() {
  if (!asking_.load() || questionStream == nullptr) return;
  PutText(questionStream, Question());
  fflush(questionStream);
}

bool ConsoleFrontEnd::MayFlash() {
  if (outcome_.load() != RunOutcome::RUNNING) return false;
  if (settings_.yes || agreed_) return true;
  if (!settings_.inputIsTerminal || questionStream == nullptr) {
    outcome_ = RunOutcome::REFUSED;
    return false;
  }
  if (!AskToFlash()) {
    outcome_ = RunOutcome::DECLINED;
    return false;
  }
  agreed_ = true;
  return true;
}

bool ConsoleFrontEnd::WaitForConnectStage() {
  if (!MayFlash()) return true;
  output_.Say("Connecting: the phone's boot loader has " + std::to_string(settings_.waitSeconds) +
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
  if (outcome != RunOutcome::RUNNING) return true;
  if (!progressStageShown_) return stage_.load() == ABANDONED;
  // A failed exchange leaves the stage it found in expected. The first call to get here turns
  // PREPARING into COMMITTED and lets the layout go; later calls find COMMITTED and return true
  // only once Interrupt has recorded a source.
  uint32_t expected = PREPARING;
  if (stage_.compare_exchange_strong(expected, COMMITTED)) {
    std::lock_guard<std::mutex> hold(factsLock_);
    facts_.layoutCommitted = true;
    return false;
  }
  return expected == ABANDONED || stopSource_.load() != StopSource::NONE;
}

StopAction ConsoleFrontEnd::Interrupt(StopSource source) {
  if (asking_.exchange(false)) EndQuestionLine();
  uint32_t expected = PREPARING;
  // The second test catches a repeated stop, where the exchange fails because the stage is
  // ABANDONED already.
  if (stage_.compare_exchange_strong(expected, ABANDONED) || expected == ABANDONED) {
    StopSource none = StopSource::NONE;
    // Exchanged against NONE so that the first source is kept: SIGTERM after Ctrl+C still reads as
    // Ctrl+C.
    stopSource_.compare_exchange_strong(none, source);
    return StopAction::STOP_NOW;
  }
  StopSource none = StopSource::NONE;
  if (stopSource_.compare_exchange_strong(none, source)) {
    output_.Say("Stopping after the block in progress (Ctrl+C again stops at once).");
    return StopAction::STOP_AFTER_BLOCK;
  }
  return StopAction::STOP_NOW;
}

void ConsoleFrontEnd::TransportOpened(uint32_t tries, const std::string& device) {
  tries_ = tries;
  device_ = device;
  output_.Say("Connected to " + (device.empty() ? std::string("the phone") : device) +
              (tries == 1 ? "." : " after " + std::to_string(tries) + " tries."));
}

void ConsoleFrontEnd::BlockSent(const BlockProgress& progress) {
  const uint32_t now = clock_.NowMs();
  ProgressLine line;
  {
    std::lock_guard<std::mutex> hold(factsLock_);
    PublishBlock(progress_, progress, now);
    if (progress.partition != current_) {
      current_ = progress.partition;
      partitionStart_ = now - progress.elapsedMs;
      partitionBlocks_ = 0;
    }
    ++partitionBlocks_;
    facts_.bytesSent = progress.bytesDone;
    facts_.transferMs = TransferMs(progress_);
    line.estimate = EstimateProgress(progress_, table_, now);
    line.partition = DisplayName(table_.entries[line.estimate.partition]);
  }
  output_.Block(table_, progress, line);
}

void ConsoleFrontEnd::PartitionSent(uint32_t partition) {
  uint32_t blocks = 0;
  uint32_t elapsed = 0;
  {
    std::lock_guard<std::mutex> hold(factsLock_);
    facts_.completePartitions.push_back(partition);
    PublishPartitionSent(progress_, partition);
    // A partition without a reported block is not current_ and is shown with 0 blocks and 0 ms.
    if (partition == current_) {
      blocks = partitionBlocks_;
      elapsed = clock_.NowMs() - partitionStart_;
    }
  }
  output_.Partition(table_, partition, blocks, elapsed);
}

RunFacts ConsoleFrontEnd::Facts() {
  std::lock_guard<std::mutex> hold(factsLock_);
  return facts_;
}
