#pragma once
// The words of a run's end: success, the failure with its records and what
// the user can do, or what a stop left on the phone.
#include <string>
#include <vector>

#include "cli/console_front_end.h"
#include "cli/flash_output.h"
#include "engine/error_log.h"
#include "engine/layout_parser.h"
#include "engine/partition_table.h"

// Where a run's log went, or why it could not be written.
struct LogPlace {
  std::string path;     // the log that holds the whole run
  std::string problem;  // else the log's path and the system's words
};

struct EndingFacts {
  bool success = false;
  RunOutcome outcome = RunOutcome::RUNNING;
  StopSource stop = StopSource::NONE;  // the first stop asked for
  bool cancelled = false;              // the stop ended the run after a block
  bool stoppedNow = false;             // the program ends at once, in the middle of the run
  RunFacts run;
  std::vector<std::string> hints;  // what the user can do about a failure
  std::vector<LogPlace> logs;      // one a phone
  uint32_t phones = 1;             // how many the words speak of
};

FlashEnding DescribeEnding(const EndingFacts& facts, const PartitionTable& table,
                           const ErrorLog& errors);

// The failure header and the records in the command line's form.
std::string FailureReportText(const ErrorLog& errors);
// "Failed: " and the cause, or "Failed." without one.
std::string FailureSentence(const ErrorLog& errors);
