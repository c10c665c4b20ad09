#pragma once
// Everything the install sequence tells its user or asks of them. The wizard
// and the command line each implement it; the calls come from the thread that
// runs the installation.
#include <cstdint>
#include <string>

struct BlockProgress {
  uint32_t partition;   // index in the table
  uint32_t blockBytes;  // data bytes of this block, without the checksum
  bool fullBlock;       // false for the shorter last block of a partition
  uint32_t elapsedMs;   // from reading the block to the boot loader's verdict
  uint64_t bytesDone;   // data bytes accepted so far, this block included
  uint64_t bytesTotal;  // data bytes of every partition
};

class FrontEnd {
 public:
  // The three reports, each with its success flag. After a failure all three
  // follow one another: connected, finished, layout loaded, each false.
  virtual void LayoutLoaded(bool success) = 0;
  virtual void Connected(bool success) = 0;
  virtual void Finished(bool success) = 0;
  // Return once the user sees the connecting stage or the progress stage;
  // false when that can never be learnt.
  virtual bool WaitForConnectStage() = 0;
  virtual bool WaitForProgressStage() = 0;
  virtual bool Cancelled() = 0;
  // The transport opened at the given try (from 1); device names it for
  // people and logs, empty when unknown.
  virtual void TransportOpened(uint32_t tries, const std::string& device) = 0;
  // After the boot loader accepted a block.
  virtual void BlockSent(const BlockProgress& progress) = 0;
  // After the boot loader confirmed a partition's last block.
  virtual void PartitionSent(uint32_t partition) = 0;

 protected:
  ~FrontEnd() = default;
};
