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

struct EndingFacts {
  bool success = false;
  RunOutcome outcome = RunOutcome::RUNNING;
  StopSource stop = StopSource::NONE;  // the first stop asked for
  bool cancelled = false;              // the stop ended the run after a block
  bool stoppedNow = false;             // the program ends at once, in the middle of the run
  RunFacts run;
  std::vector<std::string> hints;  // what the user can do about a failure
  std::string logPath;             // empty: no log could be written
};

FlashEnding DescribeEnding(const EndingFacts& facts, const PartitionTable& table,
                           const ErrorLog& errors);

// The records newest first as the installer's last page lists them, each
// record's cause on a line of its own; LF line ends.
std::string FailureReportText(const ErrorLog& errors);
// "Failed: CAUSE: CAUSE: ...": the records' causes newest first, ending with
// the oldest record's description where that record has no cause; the newest
// description where no record has a cause.
std::string FailureSentence(const ErrorLog& errors);
