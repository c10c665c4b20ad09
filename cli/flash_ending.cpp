#include "cli/flash_ending.h"

#include <algorithm>

#include "cli/flash_options.h"
#include "cli/progress_text.h"
#include "engine/layout_report.h"
#include "engine/result_text.h"

namespace {

// The result page's words with the line ends of a console.
std::string WithLineFeeds(const char* text) {
  std::string out;
  for (const char* c = text; *c != 0; ++c) {
    if (*c != '\r') out.push_back(*c);
  }
  return out;
}

// Each index must lie within the table's entries; an empty list reads "none".
std::string Names(const PartitionTable& table, const std::vector<uint32_t>& indexes) {
  std::string names;
  for (uint32_t index : indexes) {
    names += (names.empty() ? "" : ", ") + DisplayName(table.entries[index]);
  }
  return names.empty() ? "none" : names;
}

// Keeps the table's order: with 3 partitions and 0 and 2 done, the rest is 1.
std::vector<uint32_t> Incomplete(const PartitionTable& table, const std::vector<uint32_t>& done) {
  std::vector<uint32_t> rest;
  for (uint32_t i = 0; i < table.count; ++i) {
    if (std::find(done.begin(), done.end(), i) == done.end()) rest.push_back(i);
  }
  return rest;
}

// The last sentence is true only once the layout may have gone out, so the stop-at-once and
// failure branches test layoutCommitted before they call this.
std::string PhoneState(const PartitionTable& table, const RunFacts& run) {
  return "Complete on the phone: " + Names(table, run.completePartitions) +
         ".\nNot complete: " + Names(table, Incomplete(table, run.completePartitions)) +
         ".\nThe phone's partitions have been laid out anew: it needs a new run of the "
         "installation before it can start.";
}

std::string LogLines(const std::vector<LogPlace>& logs) {
  std::string lines;
  for (const LogPlace& log : logs) {
    lines += "\n" + (log.path.empty() ? "No log file could be written" +
                                            (log.problem.empty() ? "" : ": " + log.problem) + "."
                                      : "Log: " + log.path);
  }
  return lines.empty() ? "\nNo log file could be written." : lines;
}

}  // namespace

std::string FailureReportText(const ErrorLog& errors) {
  return WithLineFeeds(FAILURE_HEADER_TEXT) + FailureReportText(errors, ReportForm::COMMAND_LINE);
}

std::string FailureSentence(const ErrorLog& errors) {
  const std::string cause = FailureCause(errors);
  return cause.empty() ? "Failed." : "Failed: " + cause + ".";
}

FlashEnding DescribeEnding(const EndingFacts& facts, const PartitionTable& table,
                           const ErrorLog& errors) {
  FlashEnding ending;
  ResultFields& result = ending.result;
  result.success = facts.success;
  result.exitCode = EXIT_FAILED;
  result.stopRequestedBy = StopSourceName(facts.stop);
  for (const LogPlace& log : facts.logs) {
    if (result.logPath.empty()) result.logPath = log.path;
  }
  for (uint32_t index : facts.run.completePartitions) {
    result.completePartitions.push_back(JsonName(table.entries[index]));
  }
  ending.failures = FailureList(errors);
  const std::string stop = StopSourceWords(facts.stop);
  std::string& text = result.text;
  const bool one = facts.phones <= 1;
  const std::string nothingSent =
      one ? "Nothing was sent to the phone." : "Nothing was sent to any phone.";

  if (facts.stoppedNow) {
    result.cancelled = true;
    result.exitCode = EXIT_INTERRUPTED;
    result.success = false;
    if (!facts.run.layoutCommitted) {
      ending.cause = "Stopped by " + stop + " before anything was written to " +
                     (one ? "the phone." : "any phone.");
      text = ending.cause;
    } else {
      ending.cause = "Stopped by " + stop + " at once.";
      text = ending.cause + "\n" + PhoneState(table, facts.run);
    }
  } else if (facts.success) {
    result.exitCode = EXIT_FLASHED;
    text =
        std::string(SUCCESS_MESSAGE) + "\n" + TotalsText(facts.run.bytesSent, facts.run.transferMs);
    if (facts.stop != StopSource::NONE) {
      text += "\n" + stop + " came after the last block: the installation is complete.";
    }
  } else if (facts.cancelled) {
    result.cancelled = true;
    result.exitCode = EXIT_INTERRUPTED;
    ending.cause = "Stopped by " + stop + " after the block in progress.";
    text = ending.cause + "\n" + PhoneState(table, facts.run);
  } else if (facts.outcome == RunOutcome::LAYOUT_REJECTED) {
    text = nothingSent;
  } else if (facts.outcome == RunOutcome::EMPTY_LAYOUT) {
    text = EmptyLayoutWords(one) + " " + nothingSent;
  } else if (facts.outcome == RunOutcome::REFUSED) {
    result.exitCode = EXIT_USAGE;
    text = std::string("Flashing erases the ") + (one ? "phone" : "phones") +
           ", and there is no terminal to ask: run with --yes to flash without asking. " +
           nothingSent;
  } else if (facts.outcome == RunOutcome::DECLINED) {
    result.cancelled = true;
    text = std::string("Not flashed: nothing was sent to ") + (one ? "the phone." : "any phone.");
  } else {
    const std::string cause = FailureCause(errors);
    ending.cause = cause.empty() ? "Failed." : cause + ".";
    text = FailureSentence(errors) + "\n" + FailureReportText(errors);
    if (facts.run.layoutCommitted) text += PhoneState(table, facts.run) + "\n";
    for (const std::string& hint : facts.hints) text += hint + "\n";
    if (facts.stop != StopSource::NONE) {
      text += "A stop had been asked for by " + stop + ", but the installation failed first.\n";
    }
    if (facts.run.bytesSent > 0) {
      text += TotalsText(facts.run.bytesSent, facts.run.transferMs) + "\n";
    }
    text.pop_back();
  }
  // An end of one sentence is its own cause.
  if (!facts.success && ending.cause.empty()) ending.cause = text;
  text += LogLines(facts.logs);
  return ending;
}
