#include "cli/console_front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/session_fakes.h"

namespace {

// Reads from the start up to the end of the file, where C lets a stream go back to writing. Text
// told later is therefore appended, and the next call returns the whole again.
std::string ReadAll(FILE* file) {
  fflush(file);
  std::string all;
  rewind(file);
  char piece[4096];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, file)) > 0) all.append(piece, got);
  return all;
}

enum class Mode { PLAIN, TERMINAL, JSON };

// The front end with its output caught in temporary files: text for people
// as a plain stream or a terminal, and JSON events beside it.
class Console {
 public:
  // The table is filled after frontEnd was built from it, and one test changes it once more, so
  // the front end has to look at it no earlier than LayoutLoaded.
  Console(ConsoleSettings settings, Mode mode)
      : frontEnd(settings, table, diagnostics, clock, output) {
    table.count = 3;
    memcpy(table.entries[0].name, "misc", 4);
    memcpy(table.entries[1].name, "boot", 4);
    // One byte more than a full block of 540672, so boot takes two blocks, the second of a single
    // byte. system below is exactly two full blocks and misc has no data: 540673 + 1081344 =
    // 1622017 bytes in total.
    table.entries[1].dataLength = 540673;
    memcpy(table.entries[2].name, "system", 6);
    table.entries[2].dataLength = 1081344;
    text = tmpfile();
    events = tmpfile();
    question = tmpfile();
    output.Add(mode == Mode::TERMINAL ? MakeTerminalReporter(text)
                                      : MakePlainReporter(text, false));
    // JSON is added beside the plain text and does not replace it, so a test can look at both
    // streams of one run.
    if (mode == Mode::JSON) output.Add(MakeJsonReporter(events, false));
    frontEnd.questionStream = question;
    // The times expected below, such as 220 ms, rest on the clock moving just by what
    // SendEverything adds to it.
    clock.step = 0;
  }
  ~Console() {
    fclose(text);
    fclose(events);
    fclose(question);
  }
  std::string Text() { return ReadAll(text); }
  std::string Events() { return ReadAll(events); }
  std::string Question() { return ReadAll(question); }

  // Up to the moment the layout goes out.
  void CommitTheLayout() {
    frontEnd.LayoutLoaded(true);
    EXPECT_TRUE(frontEnd.WaitForConnectStage());
    EXPECT_FALSE(frontEnd.Cancelled());
    frontEnd.TransportOpened(3, "/dev/ttyUSB0");
    frontEnd.Connected(true);
    EXPECT_TRUE(frontEnd.WaitForProgressStage());
    EXPECT_FALSE(frontEnd.Cancelled());
  }

  // The blocks of both partitions, 60 ms apart, each taking 40 ms.
  void SendEverything() {
    // misc has no data, so it is complete without any block before it.
    frontEnd.PartitionSent(0);
    uint64_t done = 0;
    const struct {
      uint32_t partition;
      uint32_t bytes;
      bool full;
    } blocks[] = {{1, 540672, true}, {1, 1, false}, {2, 540672, true}, {2, 540672, true}};
    for (const auto& b : blocks) {
      clock.now += 60;
      done += b.bytes;
      frontEnd.BlockSent(BlockProgress{b.partition, b.bytes, b.full, 40, done, 1622017});
      // boot ends with a block that is not full. The last block of system is full, because its
      // length is a multiple of the block size, so its end is known only by the total being
      // reached.
      if (!b.full || done == 1622017) frontEnd.PartitionSent(b.partition);
    }
  }

  PartitionTable table{};
  LayoutDiagnostics diagnostics{};
  ScriptedClock clock;
  FlashOutput output;
  FILE* text;
  FILE* events;
  FILE* question;
  // Declared last: it is built after the table, clock and output it is given, and destroyed before
  // them.
  ConsoleFrontEnd frontEnd;
};

ConsoleSettings Settings(bool yes, bool inputIsTerminal) {
  ConsoleSettings settings;
  settings.yes = yes;
  settings.inputIsTerminal = inputIsTerminal;
  return settings;
}

TEST(ConsoleFrontEnd, WithoutATerminalTellsEachPartitionOnALine) {
  Console console(Settings(true, false), Mode::PLAIN);
  console.CommitTheLayout();
  console.SendEverything();
  console.frontEnd.Finished(true);

  const std::string text = console.Text();
  EXPECT_NE(std::string::npos, text.find("accepted: 3 partitions")) << text;
  EXPECT_NE(std::string::npos, text.find("Connected to /dev/ttyUSB0 after 3 tries.")) << text;
  EXPECT_NE(std::string::npos, text.find("boot: 0.5 MB in 2 blocks, 0.1 s,")) << text;
  // A megabyte is 1000000 bytes here: 1081344 is told as 1.1 MB, and the 540673 of boot as 0.5 MB.
  EXPECT_NE(std::string::npos, text.find("system: 1.1 MB in 2 blocks, 0.1 s,")) << text;
  EXPECT_EQ(std::string::npos, text.find("misc:")) << text;
  EXPECT_EQ(std::string::npos, text.find('\r')) << text;
  EXPECT_EQ("", console.Events());
  const RunFacts facts = console.frontEnd.Facts();
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), facts.completePartitions);
  EXPECT_TRUE(facts.layoutCommitted);
  EXPECT_EQ(1622017u, facts.bytesSent);
  // The blocks are told at 60, 120, 180 and 240 ms. The first took 40 ms and so began at 20 ms,
  // which makes 240 - 20 = 220.
  EXPECT_EQ(220u, facts.transferMs);
  // The outcome stays RUNNING even after a successful Finished: other values stand for a run the
  // front end itself turned down.
  EXPECT_EQ(RunOutcome::RUNNING, console.frontEnd.outcome());
}

// Flashing erases the phone: without --yes someone must say so at a terminal.
TEST(ConsoleFrontEnd, AsksBeforeThePhoneIsTouched) {
  const struct {
    const char* what;
    bool yes;
    bool terminal;
    const char* answer;  // null: the input ends
    RunOutcome outcome;
  } cases[] = {
      {"--yes", true, false, nullptr, RunOutcome::RUNNING},
      {"no terminal", false, false, nullptr, RunOutcome::REFUSED},
      {"answered y", false, true, "y", RunOutcome::RUNNING},
      {"answered yes", false, true, "yes", RunOutcome::RUNNING},
      {"answered n", false, true, "n", RunOutcome::DECLINED},
      {"answered nothing", false, true, "", RunOutcome::DECLINED},
      {"input ended", false, true, nullptr, RunOutcome::DECLINED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Console console(Settings(c.yes, c.terminal), Mode::PLAIN);
    int asked = 0;
    console.frontEnd.readAnswer = [&](std::string& line) {
      ++asked;
      if (c.answer == nullptr) return false;
      line = c.answer;
      return true;
    };
    console.frontEnd.LayoutLoaded(true);
    // A refusal does not show in what the stage returns; it shows in the outcome and in Cancelled.
    EXPECT_TRUE(console.frontEnd.WaitForConnectStage());
    EXPECT_EQ(c.outcome, console.frontEnd.outcome());
    EXPECT_EQ(c.outcome != RunOutcome::RUNNING, console.frontEnd.Cancelled());
    // The question is asked once at most, and not at all when --yes is given or nobody is at a
    // terminal.
    EXPECT_EQ(!c.yes && c.terminal ? 1 : 0, asked);
    const std::string question = console.Question();
    if (asked > 0) {
      EXPECT_EQ(0u, question.find("Flashing erases the phone")) << question;
      // The end of the input leaves no answer behind the question: its line ends.
      EXPECT_EQ(c.answer == nullptr, question.back() == '\n') << question;
    } else {
      EXPECT_EQ("", question);
    }
    // The question goes to the terminal, never into the output.
    EXPECT_EQ(std::string::npos, console.Text().find("Flash it now?"));
  }
}

// What a stop asks for depends on whether the layout has gone out.
TEST(ConsoleFrontEnd, StopsBeforeTheLayoutAtOnceAndAfterItAtTheNextBlock) {
  {
    SCOPED_TRACE("before the layout");
    Console console(Settings(true, false), Mode::PLAIN);
    console.frontEnd.LayoutLoaded(true);
    EXPECT_EQ(StopAction::STOP_NOW, console.frontEnd.Interrupt(StopSource::TERMINATE));
    EXPECT_EQ(StopSource::TERMINATE, console.frontEnd.stopRequested());
    // The installation, still running, sends nothing more.
    EXPECT_TRUE(console.frontEnd.WaitForConnectStage());
    EXPECT_TRUE(console.frontEnd.Cancelled());
    console.frontEnd.WaitForProgressStage();
    EXPECT_TRUE(console.frontEnd.Cancelled());
    // A cancelled run may still pass the progress stage, but that must not count as a layout sent.
    EXPECT_FALSE(console.frontEnd.Facts().layoutCommitted);
  }
  {
    SCOPED_TRACE("after the layout");
    Console console(Settings(true, false), Mode::PLAIN);
    console.CommitTheLayout();
    EXPECT_EQ(StopAction::STOP_AFTER_BLOCK, console.frontEnd.Interrupt(StopSource::INTERRUPT));
    EXPECT_EQ(RunOutcome::RUNNING, console.frontEnd.outcome());
    EXPECT_TRUE(console.frontEnd.Cancelled());
    // Asked again because Cancelled has just answered for the stop: honouring a stop must leave
    // the outcome as it was.
    EXPECT_EQ(RunOutcome::RUNNING, console.frontEnd.outcome());
    EXPECT_NE(std::string::npos, console.Text().find("Stopping after the block in progress"));
    // The second stops at once; the first one's source stays what it was.
    EXPECT_EQ(StopAction::STOP_NOW, console.frontEnd.Interrupt(StopSource::TERMINATE));
    EXPECT_EQ(StopSource::INTERRUPT, console.frontEnd.stopRequested());
  }
  {
    SCOPED_TRACE("at the question");
    Console console(Settings(false, true), Mode::PLAIN);
    // The stop arrives from inside readAnswer, on the same thread, so the front end must not hold
    // a lock that Interrupt needs while it waits for the answer. Both the stop and the ended input
    // could close the question's line, which is why the line ends are counted below.
    console.frontEnd.readAnswer = [&](std::string&) {
      EXPECT_EQ(StopAction::STOP_NOW, console.frontEnd.Interrupt(StopSource::INTERRUPT));
      return false;
    };
    console.frontEnd.LayoutLoaded(true);
    console.frontEnd.WaitForConnectStage();
    const std::string question = console.Question();
    // Its line ends once, before anything else is told.
    EXPECT_EQ(1, std::count(question.begin(), question.end(), '\n')) << question;
    EXPECT_EQ('\n', question.back());
  }
}

TEST(ConsoleFrontEnd, ALayoutWithoutPartitionsIsRefused) {
  Console console(Settings(true, false), Mode::PLAIN);
  // Taken away after construction but before LayoutLoaded, which is where the empty layout is
  // noticed.
  console.table.count = 0;
  console.frontEnd.LayoutLoaded(true);
  EXPECT_EQ(RunOutcome::EMPTY_LAYOUT, console.frontEnd.outcome());
  EXPECT_TRUE(console.frontEnd.WaitForConnectStage());
  EXPECT_TRUE(console.frontEnd.Cancelled());
}

TEST(ConsoleFrontEnd, OnATerminalOneLineIsRedrawnAtMostTenTimesASecond) {
  Console console(Settings(true, true), Mode::TERMINAL);
  console.frontEnd.LayoutLoaded(true);
  console.SendEverything();
  console.output.Say("after the transfer");
  const std::string text = console.Text();
  const std::string drawn = text.substr(0, text.rfind("after the transfer"));
  // 60 ms apart: the first block, the third 120 ms later, and the last one;
  // then the line is cleared before other text.
  const size_t draws = std::count(drawn.begin(), drawn.end(), '\r');
  // Three drawings start with one '\r' each, at 60, 180 and 240 ms. The block at 120 ms is too
  // soon after the first, while the last is drawn although only 60 ms have passed. Clearing the
  // line takes two more, one before the blanks and one after them: 3 + 2 = 5.
  EXPECT_EQ(5u, draws) << text;
  EXPECT_NE(std::string::npos, text.find("\rsystem (3 of 3)  100 % of the package (1.6 MB)"))
      << text;
  // The text ends with '\r', blanks, '\r' and the new words. The last two '\r' therefore enclose
  // the blanks, and nothing but the new line may follow the second.
  const size_t cleared = text.rfind('\r');
  const size_t blankStart = text.rfind('\r', cleared - 1) + 1;
  const std::string blank = text.substr(blankStart, cleared - blankStart);
  EXPECT_FALSE(blank.empty());
  EXPECT_EQ(std::string(blank.size(), ' '), blank);
  EXPECT_EQ("after the transfer\n", text.substr(cleared + 1));
}

// A phone that stalls right after a block held back by the redraw limit: the
// line shows that block once the output is refreshed, and the transfer's time
// runs to the failure, not to the last verdict.
TEST(ConsoleFrontEnd, AStallLeavesTheLatestBlockShownAndCountsItsTime) {
  Console console(Settings(true, true), Mode::TERMINAL);
  console.CommitTheLayout();
  console.clock.now += 60;
  console.frontEnd.BlockSent(BlockProgress{1, 540672, true, 40, 540672, 1622017});
  console.clock.now += 60;
  console.frontEnd.BlockSent(BlockProgress{2, 540672, true, 40, 1081344, 1622017});
  EXPECT_EQ(std::string::npos, console.Text().find("system (3 of 3)")) << console.Text();
  console.output.Refresh();
  EXPECT_NE(std::string::npos, console.Text().find("\rsystem (3 of 3)  66 %")) << console.Text();
  const std::string drawn = console.Text();
  console.output.Refresh();
  EXPECT_EQ(drawn, console.Text());
  EXPECT_EQ(100u, console.frontEnd.Facts().transferMs);
  console.clock.now += 10000;
  console.frontEnd.Finished(false);
  EXPECT_EQ(10100u, console.frontEnd.Facts().transferMs);
}

TEST(ConsoleFrontEnd, JsonGoesToItsOwnStream) {
  Console console(Settings(true, false), Mode::JSON);
  console.CommitTheLayout();
  console.SendEverything();
  std::vector<std::string> kinds;
  const std::string events = console.Events();
  size_t start = 0;
  // An event counts only once its '\n' is there, and each line must parse as JSON on its own.
  for (size_t end; (end = events.find('\n', start)) != std::string::npos; start = end + 1) {
    kinds.push_back(nlohmann::json::parse(events.substr(start, end - start))["event"]);
  }
  // The first partition event is misc, which has no blocks. boot and system then follow with two
  // blocks each and their partition event after them.
  EXPECT_EQ((std::vector<std::string>{"layout", "connected", "partition", "block", "block",
                                      "partition", "block", "block", "partition"}),
            kinds);
  EXPECT_NE(std::string::npos, console.Text().find("accepted: 3 partitions"));
}

}  // namespace
