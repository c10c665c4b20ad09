#pragma once
// The wizard's front end with the installation's log: each step the install
// sequence reports is written to the log before it goes on to the pages.
#include <string>

#include "engine/front_end.h"
#include "engine/layout_parser.h"
#include "engine/partition_table.h"
#include "platform/win32/transport_choice_win32.h"
#include "ui/install_log.h"

class LoggedFrontEnd final : public FrontEnd {
 public:
  LoggedFrontEnd(FrontEnd& pages, InstallLog& log, const PartitionTable& table,
                 const LayoutDiagnostics& diagnostics, const Win32TransportChoice& transports)
      : pages_(pages),
        log_(log),
        table_(table),
        diagnostics_(diagnostics),
        transports_(transports) {}

  void LayoutLoaded(bool success) override;
  void Connected(bool success) override;
  void Finished(bool success) override;
  bool WaitForConnectStage() override { return pages_.WaitForConnectStage(); }
  bool WaitForProgressStage() override { return pages_.WaitForProgressStage(); }
  bool Cancelled() override { return pages_.Cancelled(); }
  void TransportOpened(uint32_t tries) override;
  void BlockSent(const BlockProgress& progress) override;
  void PartitionSent(uint32_t partition) override;

 private:
  // Once, with the first of the three reports of a failure.
  void LogFailure();

  FrontEnd& pages_;
  InstallLog& log_;
  const PartitionTable& table_;
  const LayoutDiagnostics& diagnostics_;
  const Win32TransportChoice& transports_;
  bool layoutLoaded_ = false;
  bool failureLogged_ = false;
  // The blocks of the partition being sent so far.
  uint64_t partitionBytes_ = 0;
  uint32_t partitionBlocks_ = 0;
  uint64_t partitionMs_ = 0;
};

// "partition I NAME: B bytes in K blocks, S.SSS s, R.R MB/s"; "no data" for a
// partition without any. ms is the time its block exchanges took.
std::string PartitionLogText(uint32_t index, const PartitionEntry& entry, uint64_t bytes,
                             uint32_t blocks, uint64_t ms);
