#pragma once
// The install sequence's front end on the command line: the layout as a
// table, the question before the phone is erased, progress on a terminal (one
// line redrawn), as lines, or as JSON events, and Ctrl+C at any moment.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/front_end.h"
#include "engine/layout_parser.h"
#include "engine/partition_table.h"

struct ConsoleSettings {
  bool json = false;
  bool yes = false;
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  uint32_t waitSeconds = 30;
};

// What the run came to, beyond success or failure.
enum class RunOutcome { RUNNING, LAYOUT_REJECTED, DECLINED, REFUSED, STOPPED };

class ConsoleFrontEnd final : public FrontEnd {
 public:
  ConsoleFrontEnd(const ConsoleSettings& settings, const PartitionTable& table,
                  const LayoutDiagnostics& diagnostics, Clock& clock);

  void LayoutLoaded(bool success) override;
  void Connected(bool success) override;
  void Finished(bool success) override;
  bool WaitForConnectStage() override;
  bool WaitForProgressStage() override;
  bool Cancelled() override;
  void TransportOpened(uint32_t tries, const std::string& device) override;
  void BlockSent(const BlockProgress& progress) override;
  void PartitionSent(uint32_t partition) override;

  // Ctrl+C, on the main thread. Before the layout goes out nothing has been
  // written to the phone: the program ends at once. Afterwards the first
  // asks for a stop after the block in progress, a second ends at once.
  void Interrupt();

  RunOutcome outcome() const { return outcome_.load(); }
  const std::vector<uint32_t>& completePartitions() const { return complete_; }

  // Set by the caller: the device that opened, for the connected line.
  std::function<std::string()> deviceName;
  // Writes human text: standard output, or standard error beside JSON.
  FILE* text;
  // The JSON events, one a line.
  FILE* events = stdout;
  // The user's answer to the question before flashing.
  std::function<bool(std::string&)> readAnswer;

 private:
  void Say(const std::string& line);
  void Event(const std::string& jsonLine);
  void DrawProgress(bool force);
  void EndProgressLine();
  bool AskToFlash();

  enum Stage : uint32_t { PREPARING, COMMITTED, ABANDONED };

  ConsoleSettings settings_;
  const PartitionTable& table_;
  const LayoutDiagnostics& diagnostics_;
  Clock& clock_;
  std::atomic<RunOutcome> outcome_{RunOutcome::RUNNING};
  std::atomic<uint32_t> stage_{PREPARING};
  std::atomic<bool> stopRequested_{false};
  bool layoutReported_ = false;
  bool progressStageShown_ = false;
  uint32_t tries_ = 0;
  std::vector<uint32_t> complete_;
  // Progress
  uint32_t current_ = UINT32_MAX;
  bool started_ = false;
  uint32_t firstBlockStart_ = 0;
  uint32_t partitionStart_ = 0;
  uint32_t partitionBlocks_ = 0;
  uint32_t blocksDone_ = 0;
  uint64_t bytesDone_ = 0;
  uint64_t bytesTotal_ = 0;
  uint32_t lastDraw_ = 0;
  size_t drawnLength_ = 0;
  std::atomic<bool> lineOpen_{false};
};
