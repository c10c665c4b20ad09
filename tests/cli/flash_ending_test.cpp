#include "cli/flash_ending.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/error_log_reading.h"

namespace {

// completePartitions holds places in this table, so {0, 1} is told as misc and boot and leaves
// system as not complete. The names are copied without a terminator, which works because the table
// starts zeroed.
PartitionTable ThreePartitions() {
  PartitionTable table{};
  table.count = 3;
  memcpy(table.entries[0].name, "misc", 4);
  memcpy(table.entries[1].name, "boot", 4);
  memcpy(table.entries[2].name, "system", 6);
  return table;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each way a run can end, in its words and with its exit status.
TEST(FlashEnding, EachEndInItsWords) {
  const PartitionTable table = ThreePartitions();
  ErrorLog errors{};
  LogFailure(errors, "engine/device_link.cpp", 7, "wait marker fails",
             "RDY! did not come within 10 s");
  LogFailure(errors, "engine/install_worker.cpp", 9, "USB init failed",
             "waiting for RDY! after STR!");
  RunFacts sent;
  sent.completePartitions = {0, 1};
  sent.layoutCommitted = true;
  sent.bytesSent = 2000000;
  sent.transferMs = 1000;

  struct Case {
    const char* name;
    EndingFacts facts;
    int exitCode;
    std::vector<std::string> words;
  };
  auto facts = [](bool success, RunOutcome outcome, StopSource stop, bool now, RunFacts run,
                  bool cancelled = false) {
    EndingFacts f;
    f.success = success;
    f.outcome = outcome;
    f.stop = stop;
    f.cancelled = cancelled;
    f.stoppedNow = now;
    f.run = run;
    f.logs = {LogPlace{"/pkg/orlix-flasher.log", ""}};
    return f;
  };
  const Case cases[] = {
      {"flashed",
       facts(true, RunOutcome::RUNNING, StopSource::NONE, false, sent),
       0,
       {"Congratulations! Installation successfully completed.\n",
        "Sent 2.0 MB in 1.0 s, 2.0 MB/s on average.", "\nLog: /pkg/orlix-flasher.log"}},
      {"flashed although a stop came after the last block",
       facts(true, RunOutcome::RUNNING, StopSource::INTERRUPT, false, sent),
       0,
       {"Ctrl+C came after the last block: the installation is complete."}},
      {"stopped after a block",
       facts(false, RunOutcome::RUNNING, StopSource::TERMINATE, false, sent, true),
       130,
       {"Stopped by a request to terminate (SIGTERM) after the block in progress.",
        "Complete on the phone: misc, boot.", "Not complete: system.", "needs a new run"}},
      {"stopped at once before the layout",
       facts(false, RunOutcome::RUNNING, StopSource::INTERRUPT, true, RunFacts{}),
       130,
       {"Stopped by Ctrl+C before anything was written to the phone."}},
      {"stopped at once during the transfer",
       facts(false, RunOutcome::RUNNING, StopSource::INTERRUPT, true, sent, true),
       130,
       {"Stopped by Ctrl+C at once.", "Complete on the phone: misc, boot."}},
      {"failed while connecting",
       facts(false, RunOutcome::RUNNING, StopSource::NONE, false, RunFacts{}),
       1,
       {"Failed: waiting for RDY! after STR!: RDY! did not come within 10 s.\n"
        "Error happen\nRead below for more information\n\n"
        "Error Description: USB init failed\n"
        "Cause: waiting for RDY! after STR!\n"
        "Info: engine/install_worker.cpp (9)\n\n"
        "Error Description: wait marker fails\nCause: RDY! did not come within 10 s\n"
        "Info: engine/device_link.cpp (7)\n"}},
      {"failed after the layout went out, a stop asked for meanwhile",
       facts(false, RunOutcome::RUNNING, StopSource::INTERRUPT, false, sent),
       1,
       {"Complete on the phone: misc, boot.", "needs a new run",
        "A stop had been asked for by Ctrl+C, but the installation failed first."}},
      {"layout rejected",
       facts(false, RunOutcome::LAYOUT_REJECTED, StopSource::NONE, false, {}),
       1,
       {"Nothing was sent to the phone."}},
      {"empty layout",
       facts(false, RunOutcome::EMPTY_LAYOUT, StopSource::NONE, false, {}),
       1,
       {"no partitions", "Nothing was sent to the phone."}},
      {"no terminal to ask",
       facts(false, RunOutcome::REFUSED, StopSource::NONE, false, {}),
       2,
       {"--yes"}},
      {"declined",
       facts(false, RunOutcome::DECLINED, StopSource::NONE, false, {}),
       1,
       {"Not flashed: nothing was sent to the phone."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlashEnding ending = DescribeEnding(c.facts, table, errors);
    EXPECT_EQ(c.exitCode, ending.result.exitCode);
    for (const std::string& words : c.words) {
      EXPECT_TRUE(Has(ending.result.text, words)) << ending.result.text;
    }
    EXPECT_EQ(c.exitCode == 130 || c.facts.outcome == RunOutcome::DECLINED,
              ending.result.cancelled);
    EXPECT_EQ("Log: /pkg/orlix-flasher.log",
              ending.result.text.substr(ending.result.text.rfind('\n') + 1));
    EXPECT_EQ(2u, ending.failures.size());
  }
  // The cause the several-phone table shows comes with the words, not from them.
  const struct {
    EndingFacts facts;
    const char* cause;
  } causes[] = {
      {facts(true, RunOutcome::RUNNING, StopSource::NONE, false, sent), ""},
      {facts(false, RunOutcome::RUNNING, StopSource::NONE, false, sent),
       "waiting for RDY! after STR!: RDY! did not come within 10 s."},
      {facts(false, RunOutcome::RUNNING, StopSource::TERMINATE, false, sent, true),
       "Stopped by a request to terminate (SIGTERM) after the block in progress."},
      {facts(false, RunOutcome::RUNNING, StopSource::INTERRUPT, true, sent, true),
       "Stopped by Ctrl+C at once."},
  };
  for (const auto& c : causes) {
    EXPECT_EQ(c.cause, DescribeEnding(c.facts, table, errors).cause);
  }
  // A failure is told as the failure it is, never as a stop.
  const FlashEnding failed = DescribeEnding(
      facts(false, RunOutcome::RUNNING, StopSource::INTERRUPT, false, sent), table, errors);
  EXPECT_FALSE(Has(failed.result.text, "Stopped by"));
  EXPECT_EQ("Ctrl+C", failed.result.stopRequestedBy);
  ClearErrorLog(errors);
}

// The ends before any phone was written to speak of every phone; each log is
// named, or why it could not be written.
TEST(FlashEnding, SeveralPhonesAndTheirLogs) {
  PartitionTable table{};
  ErrorLog errors{};
  struct Case {
    RunOutcome outcome;
    bool now;
    const char* words;
  } cases[] = {
      {RunOutcome::LAYOUT_REJECTED, false, "Nothing was sent to any phone."},
      {RunOutcome::EMPTY_LAYOUT, false,
       "The layout has no partitions: flashing it would erase the phones' partition layouts and "
       "write nothing. Nothing was sent to any phone."},
      {RunOutcome::REFUSED, false,
       "Flashing erases the phones, and there is no terminal to ask: run with --yes to flash "
       "without asking. Nothing was sent to any phone."},
      {RunOutcome::DECLINED, false, "Not flashed: nothing was sent to any phone."},
      {RunOutcome::RUNNING, true, "Stopped by Ctrl+C before anything was written to any phone."},
  };
  for (const Case& c : cases) {
    EndingFacts facts;
    facts.outcome = c.outcome;
    facts.stoppedNow = c.now;
    facts.stop = c.now ? StopSource::INTERRUPT : StopSource::NONE;
    facts.phones = 2;
    facts.logs = {LogPlace{"/pkg/orlix-flasher-kp1.log", ""},
                  LogPlace{"", "/full/orlix-flasher-kp2.log: No space left on device"}};
    const FlashEnding ending = DescribeEnding(facts, table, errors);
    EXPECT_EQ(std::string(c.words) +
                  "\nLog: /pkg/orlix-flasher-kp1.log\nNo log file could be written: "
                  "/full/orlix-flasher-kp2.log: No space left on device.",
              ending.result.text);
    EXPECT_EQ("/pkg/orlix-flasher-kp1.log", ending.result.logPath);
  }
}

// One sentence from the causes, outermost step first, as each record adds to
// the one inside it.
TEST(FlashEnding, TheLeadSentenceJoinsTheCausesNewestFirst) {
  ErrorLog errors{};
  // With no record there is nothing to join, so neither a colon nor an empty cause may appear.
  EXPECT_EQ("Failed.", FailureSentence(errors));
  LogFailure(errors, "a.cpp", 1, "wait marker fails");
  // A record with neither description nor cause adds nothing, not even a separator. The one before
  // it has no cause, so its description stands in.
  LogFailure(errors, "b.cpp", 2, "");
  EXPECT_EQ("Failed: wait marker fails.", FailureSentence(errors));
  ClearErrorLog(errors);
  LogFailure(errors, "c.cpp", 3, "CONFIG: too long partition name");
  // The cause takes the place of the description: "Config load failed." does not appear in the
  // sentence, while the record inside it, which has no cause, gives its description.
  LogFailure(errors, "d.cpp", 4, "Config load failed.", "loading flash.cfg");
  EXPECT_EQ("Failed: loading flash.cfg: CONFIG: too long partition name.", FailureSentence(errors));
  ClearErrorLog(errors);
  LogFailure(errors, "e.cpp", 5, "wait marker fails", "NXT! did not come within 10 s");
  // An empty description does not drop a record that has a cause. All three records have one here,
  // so the sentence is made of causes alone, from g.cpp inwards to e.cpp.
  LogFailure(errors, "f.cpp", 6, "", "waiting for NXT! before block 3 of system");
  LogFailure(errors, "g.cpp", 7, "send partition data failed", "sending partition system (2 of 4)");
  EXPECT_EQ(
      "Failed: sending partition system (2 of 4): waiting for NXT! before block 3 of system: NXT! "
      "did not come within 10 s.",
      FailureSentence(errors));
  ClearErrorLog(errors);
}

}  // namespace
