#pragma once
// What the phone saw of one installation: the source of the printed report
// and of the JSON summary.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/virtual-phone/layout_check.h"

enum class SessionResult {
  COMPLETED,       // "EOF!" with status 1 sent
  REFUSED,         // the phone sent a status other than 1 and ended
  PROTOCOL_ERROR,  // the installer sent something out of order
  TIMEOUT,         // the installer sent nothing in time
  DISCONNECTED,    // the installer hung up
  SILENT,          // injected silence ran its course
  HUNG_UP,         // injected hang-up
  UNPLUGGED,       // injected cable pull
  INTERRUPTED,     // SIGINT, SIGTERM or SIGHUP
  NO_CONNECTION,   // no "STR!" in time
  FAILED,          // input/output error on the phone's side
};

const char* SessionResultName(SessionResult result);

enum class PartitionVerdict {
  NO_DATA,
  NOT_REACHED,
  INCOMPLETE,
  OK,
  CHECKSUM_ERROR,
  REFUSED,
  WRITE_FAILED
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
  SessionResult result = SessionResult::NO_CONNECTION;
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
