#pragma once
// A front end with the installation's log: each step the install sequence
// reports is written to the log before it goes on to the front end inside.
#include <string>

#include "engine/error_log.h"
#include "engine/front_end.h"
#include "engine/install_log.h"
#include "engine/layout_parser.h"
#include "engine/partition_table.h"

class LoggedFrontEnd final : public FrontEnd {
 public:
  // errors: the installation's error log, read once a failure is reported.
  LoggedFrontEnd(FrontEnd& inner, InstallLog& log, const PartitionTable& table,
                 const LayoutDiagnostics& diagnostics, const ErrorLog& errors)
      : inner_(inner), log_(log), table_(table), diagnostics_(diagnostics), errors_(errors) {}

  void LayoutLoaded(bool success) override;
  void Connected(bool success) override;
  void Finished(bool success) override;
  bool WaitForConnectStage() override { return inner_.WaitForConnectStage(); }
  bool WaitForProgressStage() override { return inner_.WaitForProgressStage(); }
  bool Cancelled() override { return inner_.Cancelled(); }
  void TransportOpened(uint32_t tries, const std::string& device) override;
  void BlockSent(const BlockProgress& progress) override;
  void PartitionSent(uint32_t partition) override;

  // The table is in the log already: the caller loaded it for several
  // sessions and logged it once.
  void TableLogged() { layoutLoaded_ = true; }

 private:
  // Once, with the first of the three reports of a failure.
  void LogFailure();

  FrontEnd& inner_;
  InstallLog& log_;
  const PartitionTable& table_;
  const LayoutDiagnostics& diagnostics_;
  const ErrorLog& errors_;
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
