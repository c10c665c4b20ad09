#pragma once
// The places in the conversation where the phone speaks, named for the
// command line: "nxt:2:0" is the NXT! before block 0 of table entry 2.
#include <cstdint>
#include <string>

enum class Step {
  READY,
  DEVICE_ID,
  DEVICE_ID_STATUS,
  CONFIG_DONE,
  CONFIG_DONE_STATUS,
  NEXT,
  BLOCK_DONE,
  BLOCK_DONE_STATUS,
  PARTITION_DONE,
  END,
  END_STATUS,
};

constexpr int32_t ANY_INDEX = -1;

struct StepPoint {
  Step step;
  int32_t partition;  // table index, or ANY_INDEX
  int32_t block;      // block index within the partition, or ANY_INDEX
};

// "rdy", "did", "did-status", "cfn", "cfn-status", "nxt[:P[:B]]",
// "ebk[:P[:B]]", "ebk-status[:P[:B]]", "pfm[:P]", "eof", "eof-status".
bool ParseStepPoint(const std::string& text, StepPoint& point, std::string& error);

std::string StepPointText(const StepPoint& point);

// A pattern with ANY_INDEX matches every index.
bool StepMatches(const StepPoint& pattern, const StepPoint& here);

// The status step that follows a marker step, or the marker step itself when
// it carries no status word.
Step StatusStepOf(Step markerStep);

bool IsStatusStep(Step step);
