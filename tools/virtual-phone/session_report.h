#pragma once
// What the phone saw of one installation: the source of the printed report
// and of the JSON summary.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/virtual-phone/layout_check.h"

enum class SessionResult {
  Completed,      // "EOF!" with status 1 sent
  Refused,        // the phone sent a status other than 1 and ended
  ProtocolError,  // the installer sent something out of order
  Timeout,        // the installer sent nothing in time
  Disconnected,   // the installer hung up
  Silent,         // injected silence ran its course
  HungUp,         // injected hang-up
  Interrupted,    // SIGINT, SIGTERM or SIGHUP
  NoConnection,   // no "STR!" in time
  Failed,         // input/output error on the phone's side
};

const char* SessionResultName(SessionResult result);

enum class PartitionVerdict {
  NoData,
  NotReached,
  Incomplete,
  Ok,
  ChecksumError,
  Refused,
  WriteFailed
};

const char* PartitionVerdictName(PartitionVerdict verdict);

struct PartitionReport {
  uint32_t index;
  std::string file;  // name within the output folder; empty when none was written
  uint32_t expectedBytes;
  uint32_t bytes;  // verified and written
  uint32_t blockSize;
  uint32_t expectedBlocks;
  uint32_t blocks;  // verified and written
  PartitionVerdict verdict;
};

struct SentStatus {
  bool sent;
  uint32_t value;
};

struct SessionReport {
  SessionResult result = SessionResult::NoConnection;
  std::string reason;
  uint32_t connections = 0;
  bool layoutReceived = false;
  ReceivedLayout layout = {};
  LayoutVerdict layoutVerdict = {0, ""};
  SentStatus deviceIdStatus = {false, 0};
  SentStatus configStatus = {false, 0};
  SentStatus endStatus = {false, 0};
  std::vector<PartitionReport> partitions;  // one per layout slot in use
  std::vector<std::string> conversation;
};
