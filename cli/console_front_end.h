#pragma once
// The install sequence's front end on the command line: the layout, the
// question before the phone is erased, the progress, and stops asked for by
// signals at any moment. Everything it tells goes through the run's output.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cli/flash_output.h"
#include "engine/clock.h"
#include "engine/front_end.h"
#include "engine/install_progress.h"
#include "engine/layout_parser.h"
#include "engine/partition_table.h"

struct ConsoleSettings {
  bool yes = false;
  bool inputIsTerminal = false;
  uint32_t waitSeconds = 30;
  uint32_t phones = 1;  // how many the question is about
};

// What asked the run to stop.
enum class StopSource : uint32_t { NONE, INTERRUPT, TERMINATE, CONSOLE_CLOSED };
// "Ctrl+C", "a request to terminate (SIGTERM)", "the closing of its console".
std::string StopSourceWords(StopSource source);
// "Ctrl+C", "SIGTERM", "console closed": for scripts.
std::string StopSourceName(StopSource source);

// What a stop asks of the caller.
enum class StopAction {
  STOP_AFTER_BLOCK,  // the installation ends after its block in progress
  STOP_NOW,          // the caller ends the program at once
};

// What the run came to, beyond success or failure.
enum class RunOutcome {
  RUNNING,
  LAYOUT_REJECTED,
  EMPTY_LAYOUT,  // refused: it would erase the phone's layout and write nothing
  DECLINED,      // the user said no
  REFUSED,       // no terminal to ask on and no --yes
};

// The installation so far, for the words of its end.
struct RunFacts {
  std::vector<uint32_t> completePartitions;
  bool layoutCommitted = false;  // the layout may have gone out to the phone
  uint64_t bytesSent = 0;
  // From the first block's start to the last block's verdict, or to the failure.
  uint32_t transferMs = 0;
};

class ConsoleFrontEnd final : public FrontEnd {
 public:
  ConsoleFrontEnd(const ConsoleSettings& settings, const PartitionTable& table,
                  const LayoutDiagnostics& diagnostics, Clock& clock, FlashOutput& output);

  void LayoutLoaded(bool success) override;
  void Connected(bool success) override;
  void Finished(bool success) override;
  // Asks before connecting, unless the question was answered already.
  bool WaitForConnectStage() override;
  bool WaitForProgressStage() override;
  bool Cancelled() override;
  void TransportOpened(uint32_t tries, const std::string& device) override;
  void BlockSent(const BlockProgress& progress) override;
  void PartitionSent(uint32_t partition) override;

  // A stop, on the thread that hears it. Before the layout goes out nothing
  // has been written to the phone: stop at once. Afterwards the first asks
  // for a stop after the block in progress, a second stops at once.
  StopAction Interrupt(StopSource source);

  // Whether the phones may be erased: --yes, or the user's yes, asked once;
  // otherwise the outcome says why not.
  bool MayFlash();
  // The program ran on after a stop of its job (SIGCONT): a question still
  // waiting for its answer is shown again.
  void Continued();

  RunOutcome outcome() const { return outcome_.load(); }
  StopSource stopRequested() const { return stopSource_.load(); }
  RunFacts Facts();

  // The user's answer to the question before flashing.
  std::function<bool(std::string&)> readAnswer;
  // Where the question goes; null: there is nobody to ask.
  FILE* questionStream = nullptr;

 private:
  std::string Question() const;
  bool AskToFlash();
  void EndQuestionLine();

  enum Stage : uint32_t { PREPARING, COMMITTED, ABANDONED };

  ConsoleSettings settings_;
  const PartitionTable& table_;
  const LayoutDiagnostics& diagnostics_;
  Clock& clock_;
  FlashOutput& output_;
  std::atomic<RunOutcome> outcome_{RunOutcome::RUNNING};
  std::atomic<uint32_t> stage_{PREPARING};
  std::atomic<StopSource> stopSource_{StopSource::NONE};
  std::atomic<bool> asking_{false};
  bool agreed_ = false;
  bool layoutReported_ = false;
  bool progressStageShown_ = false;
  std::string device_;
  uint32_t tries_ = 0;
  // Progress, under factsLock_: the thread that hears stops reads it.
  std::mutex factsLock_;
  RunFacts facts_;
  InstallProgress progress_;
  uint32_t current_ = UINT32_MAX;
  uint32_t partitionStart_ = 0;
  uint32_t partitionBlocks_ = 0;
};
