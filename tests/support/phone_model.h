#pragma once
// The boot loader in process, on a scripted transport: it reads what the PC
// writes, answers each step at once and notes every departure from the
// conversation. It checks the blocks with a checksum of its own, bit by bit,
// so that it stays an independent judge of the engine's.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scripted_transport.h"

class PhoneModel {
 public:
  // A whole installation from "STR!"; the partitions it expects come from the
  // layout block it is sent.
  explicit PhoneModel(ScriptedTransport& wire);
  // One partition's exchange from "PRT!", with the lengths of its blocks.
  PhoneModel(ScriptedTransport& wire, std::vector<uint32_t> blocks);

  uint32_t deviceStatus = 1;
  uint32_t layoutStatus = 1;
  uint32_t endStatus = 1;
  // The verdicts of the blocks in the order they come, over all partitions;
  // 1 for the blocks after the list. A refused block ends the conversation.
  std::vector<uint32_t> blockStatuses;
  // "EBK!", its status and what follows in one read; else a read for each.
  bool answersInOneRead = true;
  // The step after which the phone falls silent, and one after which its
  // link fails: "rdy", "cfn", "prt" or "ebk"; empty for neither.
  std::string silentAfter;
  std::string hangUpAfter;
  // Asked at every write: whether the PC left an answer unread, which a PC
  // that waits for each answer never does.
  std::function<bool()> answerUnread;

  std::vector<std::string> faults;
  std::vector<std::string> partitions;  // data received, one entry per partition with data

 private:
  enum class State { START, CONFIG, PARTITION, BLOCK, DONE };
  struct Plan {
    uint32_t dataLength;
    uint32_t blockSize;
  };

  void OnWrite(const std::string& bytes);
  void Answer(const std::string& step, const std::string& bytes);
  void ReadLayout(const uint8_t* block);
  State NextPartition() const;
  uint32_t BlockLength() const;
  void Fault(const std::string& what);

  ScriptedTransport& wire_;
  State state_;
  std::string pending_;
  std::vector<Plan> plans_;
  std::vector<uint32_t> blockLengths_;  // of a single partition's exchange
  size_t partition_ = 0;
  uint32_t sent_ = 0;
  size_t blocks_ = 0;  // over all partitions
};

// Reflected CRC-32 started from 0 without final inversion, bit by bit.
uint32_t ReferenceChecksum(const uint8_t* data, size_t length);
