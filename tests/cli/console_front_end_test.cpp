#include "cli/console_front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/link/session_fakes.h"

namespace {

// The front end with its output caught in temporary files.
class Console {
 public:
  explicit Console(ConsoleSettings settings) : frontEnd(settings, table, diagnostics, clock) {
    table.count = 3;
    memcpy(table.entries[0].name, "misc", 4);
    memcpy(table.entries[1].name, "boot", 4);
    table.entries[1].dataLength = 540673;
    memcpy(table.entries[2].name, "system", 6);
    table.entries[2].dataLength = 1081344;
    frontEnd.text = tmpfile();
    frontEnd.events = tmpfile();
    frontEnd.deviceName = [] { return std::string("/dev/ttyUSB0"); };
    clock.step = 0;
  }
  ~Console() {
    fclose(frontEnd.text);
    fclose(frontEnd.events);
  }
  static std::string Read(FILE* file) {
    fflush(file);
    std::string all;
    rewind(file);
    char piece[4096];
    size_t got;
    while ((got = fread(piece, 1, sizeof piece, file)) > 0) all.append(piece, got);
    return all;
  }
  std::string Text() { return Read(frontEnd.text); }
  std::string Events() { return Read(frontEnd.events); }

  // The blocks of both partitions, 60 ms apart, each taking 40 ms.
  void SendEverything() {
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
      if (!b.full || done == 1622017) frontEnd.PartitionSent(b.partition);
    }
  }

  PartitionTable table{};
  LayoutDiagnostics diagnostics{};
  ScriptedClock clock;
  ConsoleFrontEnd frontEnd;
};

ConsoleSettings Settings(bool yes, bool inputIsTerminal, bool outputIsTerminal, bool json) {
  ConsoleSettings settings;
  settings.yes = yes;
  settings.inputIsTerminal = inputIsTerminal;
  settings.outputIsTerminal = outputIsTerminal;
  settings.json = json;
  return settings;
}

TEST(ConsoleFrontEnd, WithoutATerminalTellsEachPartitionOnALine) {
  Console console(Settings(true, false, false, false));
  console.frontEnd.LayoutLoaded(true);
  EXPECT_TRUE(console.frontEnd.WaitForConnectStage());
  EXPECT_FALSE(console.frontEnd.Cancelled());
  console.frontEnd.TransportOpened(3, "/dev/ttyUSB0");
  console.frontEnd.Connected(true);
  EXPECT_TRUE(console.frontEnd.WaitForProgressStage());
  EXPECT_FALSE(console.frontEnd.Cancelled());
  console.frontEnd.PartitionSent(0);
  console.SendEverything();
  console.frontEnd.Finished(true);

  const std::string text = console.Text();
  EXPECT_NE(std::string::npos, text.find("accepted: 3 partitions")) << text;
  EXPECT_NE(std::string::npos, text.find("Connected to /dev/ttyUSB0 after 3 tries.")) << text;
  EXPECT_NE(std::string::npos, text.find("boot: 0.5 MB in 2 blocks, 0.1 s,")) << text;
  EXPECT_NE(std::string::npos, text.find("system: 1.1 MB in 2 blocks, 0.1 s,")) << text;
  EXPECT_EQ(std::string::npos, text.find("misc:")) << text;
  EXPECT_EQ(std::string::npos, text.find('\r')) << text;
  EXPECT_EQ("", console.Events());
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), console.frontEnd.completePartitions());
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
    Console console(Settings(c.yes, c.terminal, false, false));
    int asked = 0;
    console.frontEnd.readAnswer = [&](std::string& line) {
      ++asked;
      if (c.answer == nullptr) return false;
      line = c.answer;
      return true;
    };
    console.frontEnd.LayoutLoaded(true);
    EXPECT_TRUE(console.frontEnd.WaitForConnectStage());
    EXPECT_EQ(c.outcome, console.frontEnd.outcome());
    EXPECT_EQ(c.outcome != RunOutcome::RUNNING, console.frontEnd.Cancelled());
    EXPECT_EQ(!c.yes && c.terminal ? 1 : 0, asked);
  }
}

// Once the layout has gone out, Ctrl+C asks for a stop after the block in
// progress; the installation hears of it at its next question.
TEST(ConsoleFrontEnd, InterruptAfterTheLayoutStopsAtTheNextBlock) {
  Console console(Settings(true, false, false, false));
  console.frontEnd.LayoutLoaded(true);
  console.frontEnd.WaitForConnectStage();
  EXPECT_FALSE(console.frontEnd.Cancelled());
  console.frontEnd.WaitForProgressStage();
  EXPECT_FALSE(console.frontEnd.Cancelled());  // the layout goes out
  console.frontEnd.Interrupt();
  EXPECT_TRUE(console.frontEnd.Cancelled());
  EXPECT_EQ(RunOutcome::STOPPED, console.frontEnd.outcome());
  EXPECT_NE(std::string::npos, console.Text().find("Stopping after the block in progress"));
}

TEST(ConsoleFrontEnd, OnATerminalOneLineIsRedrawnAtMostTenTimesASecond) {
  Console console(Settings(true, true, true, false));
  console.frontEnd.LayoutLoaded(true);
  console.SendEverything();
  console.frontEnd.Finished(true);
  const std::string text = console.Text();
  const size_t draws = std::count(text.begin(), text.end(), '\r');
  // 60 ms apart: the first block, the third 120 ms later, and the last one.
  EXPECT_EQ(3u, draws) << text;
  EXPECT_NE(std::string::npos, text.find("\rsystem (3 of 3)  100 % of 1.6 MB")) << text;
  EXPECT_EQ('\n', text.back());
}

TEST(ConsoleFrontEnd, JsonGoesToItsOwnStream) {
  Console console(Settings(true, false, false, true));
  console.frontEnd.LayoutLoaded(true);
  console.frontEnd.WaitForConnectStage();
  console.frontEnd.TransportOpened(1, "/dev/ttyUSB0");
  console.frontEnd.Connected(true);
  console.SendEverything();
  std::vector<std::string> kinds;
  const std::string events = console.Events();
  size_t start = 0;
  for (size_t end; (end = events.find('\n', start)) != std::string::npos; start = end + 1) {
    kinds.push_back(nlohmann::json::parse(events.substr(start, end - start))["event"]);
  }
  EXPECT_EQ((std::vector<std::string>{"layout", "connected", "block", "block", "partition", "block",
                                      "block", "partition"}),
            kinds);
  EXPECT_NE(std::string::npos, console.Text().find("accepted: 3 partitions"));
}

}  // namespace
