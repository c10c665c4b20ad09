// orlix-flash against the virtual phone, natively: the real program and the
// phone as two processes, over a pseudo-terminal and over TCP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/flash/program_run.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// Guards against a hang only; no test relies on it.
constexpr int RUN_LIMIT_MS = 120000;
// Bounds the polling in StartPhone, so a phone that never writes its ready file fails the test
// instead of hanging it.
constexpr int PHONE_READY_LIMIT_MS = 20000;

// An image file of the package together with what should arrive from it. The bytes sent can be
// fewer than the file holds, when the partition is smaller or takes no data.
struct Image {
  std::string file;
  std::vector<uint8_t> bytes;
  uint32_t sent;  // bytes the phone must receive
  std::string partition;
};

// A file that cannot be opened reads as an empty string. ToolWords and PhoneSummary rely on this
// when the boot tool never ran or the phone left no summary.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A package, a stand-in boot tool that logs its words, and a virtual phone.
class Rehearsal {
 public:
  explicit Rehearsal(const std::string& config, std::vector<Image> images = {})
      : folder_(MakeScratchFolder("orlix-flash")), images_(std::move(images)) {
    fs::create_directory(package());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // program reads it. Binary mode keeps the line ends exactly as the test wrote them.
    std::ofstream(package() / "flash.cfg", std::ios::binary) << config;
    for (const Image& image : images_) WriteFileBytes(package() / image.file, image.bytes);
    // The script appends its first argument as one line per call, so the log keeps the order of
    // the calls across separate processes.
    std::ofstream(folder_ / "boot-tool", std::ios::binary)
        << "#!/bin/sh\necho \"$1\" >> '" << (folder_ / "boot-tool.log").string() << "'\n";
    fs::permissions(folder_ / "boot-tool", fs::perms::owner_all);
  }
  // The phone goes first, because its files and its port link lie in the folder being removed. The
  // error code keeps a failed removal from throwing out of the destructor, which would end the
  // whole test program.
  ~Rehearsal() {
    phone_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path package() const { return folder_ / "package"; }
  fs::path port() const { return folder_ / "kestrel-port"; }

  // The phone on a pseudo-terminal presented at port(), or on TCP; false when
  // it did not come up.
  bool StartPhone(std::vector<std::string> options, bool tcp = false) {
    std::vector<std::string> arguments = {"--out",        (folder_ / "flashed").string(),
                                          "--summary",    (folder_ / "summary.json").string(),
                                          "--ready-file", (folder_ / "phone.ready").string(),
                                          "--timeout",    "120"};
    if (tcp) {
      // Port 0 lets the system choose a free port; the real number is known only from the ready
      // file, read below.
      arguments.insert(arguments.end(), {"--tcp", "0"});
    } else {
      arguments.insert(arguments.end(), {"--link", port().string()});
    }
    arguments.insert(arguments.end(), options.begin(), options.end());
    phone_.reset(new ProgramRun({VIRTUAL_PHONE_PATH, arguments, "", false}));
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(PHONE_READY_LIMIT_MS);
    // The ready file is the signal that the port can be used, so orlix-flash is started only after
    // this returns true.
    while (!fs::exists(folder_ / "phone.ready")) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (tcp) {
      // "tcp 127.0.0.1 PORT"
      std::string ready = ReadText(folder_ / "phone.ready");
      while (!ready.empty() && (ready.back() == '\n' || ready.back() == '\r')) ready.pop_back();
      tcpPort_ = "tcp:127.0.0.1:" + ready.substr(ready.rfind(' ') + 1);
    }
    return true;
  }

  // For TCP this is right only after StartPhone has returned, since the port is not known earlier.
  // Without a phone it names a path that nothing has created, which the test of a missing device
  // uses.
  std::string PortOption() const { return tcpPort_.empty() ? port().string() : tcpPort_; }

  // orlix-flash on the package with the stand-in boot tool and these options.
  std::unique_ptr<ProgramRun> Flash(std::vector<std::string> options, bool terminal = false) {
    // The package path goes last, after the options of the test. The program runs with the scratch
    // folder as its current directory.
    std::vector<std::string> arguments = {"--boot-tool", (folder_ / "boot-tool").string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(package().string());
    return std::unique_ptr<ProgramRun>(
        new ProgramRun({ORLIX_FLASH_PATH, arguments, folder_.string(), terminal}));
  }

  std::vector<std::string> ToolWords() const { return Lines(ReadText(folder_ / "boot-tool.log")); }

  // The phone's own account, once it has ended.
  nlohmann::json PhoneSummary() {
    // The summary is read only after the phone has ended. With no text the result is a null value,
    // so looking up "result" in it gives null and the comparison fails instead of the parser
    // throwing.
    if (phone_) phone_->Wait(RUN_LIMIT_MS);
    const std::string text = ReadText(folder_ / "summary.json");
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
  }

  // Call this after PhoneSummary, which waits for the phone to end; before that the flashed files
  // may still be growing.
  void ExpectFlashedExactly() {
    for (const Image& image : images_) {
      std::vector<uint8_t> flashed;
      const bool present = ReadFileBytes(folder_ / "flashed" / (image.partition + ".img"), flashed);
      // A partition that gets no data may have an empty file or none at all.
      if (image.sent == 0) {
        EXPECT_TRUE(!present || flashed.empty()) << image.partition;
        continue;
      }
      // A fatal failure leaves this function only: the images after it go unchecked, but the
      // calling test carries on.
      ASSERT_TRUE(present) << image.partition;
      // Only the first sent bytes count, so for recovery 307200 of its 400000 bytes are compared.
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole images.
      EXPECT_TRUE(std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + image.sent) ==
                  flashed)
          << image.partition;
    }
  }

 private:
  fs::path folder_;
  std::vector<Image> images_;
  std::unique_ptr<ProgramRun> phone_;
  std::string tcpPort_;
};

// The lines end in CR LF and carry padding and trailing comments, so the parser has to cope with
// all three. The system partition comes to 700000 + 1048576 = 1748576 bytes.
const std::string FULL_CONFIG =
    "; rehearsal layout\r\n"
    "misc     raw        1m                      ; no data\r\n"
    "boot     raw|boot   1m          boot.img    ; one full block and a 1-byte tail\r\n"
    "system   ya|ro      filesize+1m system.img\r\n"
    "cache    raw|nospr  2m          cache.img   ; two 512 KiB blocks exactly\r\n"
    "recovery raw        300k        recovery.img ; cut to 307200 bytes\r\n"
    "userdata ya|asize   allsize     userdata.img ; nothing is sent\r\n";

// The sizes sit on the edges of the transfer: boot is 540672 + 1 bytes, cache is 2 * 524288,
// recovery is longer than its 300 * 1024 bytes, and userdata has a file of which nothing is sent.
std::vector<Image> FullImages() {
  return {{"boot.img", PatternBytes(540673, 1), 540673, "boot"},
          {"system.img", PatternBytes(700000, 2), 700000, "system"},
          {"cache.img", PatternBytes(1048576, 3), 1048576, "cache"},
          {"recovery.img", PatternBytes(400000, 4), 307200, "recovery"},
          {"userdata.img", PatternBytes(1000, 5), 0, "userdata"}};
}

const std::string SMALL_CONFIG = "boot raw 1m boot.img\n";
// At 540672 bytes a block, 600000 bytes make one full block and a tail of 59328, so a failure can
// be placed at a second block.
std::vector<Image> SmallImages() { return {{"boot.img", PatternBytes(600000, 8), 600000, "boot"}}; }

// The descriptions of the report, newest first, as the result page lists them.
std::vector<std::string> Chain(const std::string& report) {
  std::vector<std::string> chain;
  for (const std::string& line : Lines(report)) {
    const std::string head = "Error Description: ";
    // A line that ends right after the head gives an empty string, which stays in the chain: the
    // hang-up cases expect such an entry.
    if (line.compare(0, head.size(), head) == 0) chain.push_back(line.substr(head.size()));
  }
  return chain;
}

std::vector<nlohmann::json> Events(const std::string& output) {
  std::vector<nlohmann::json> events;
  for (const std::string& line : Lines(output)) {
    // A line that is not valid JSON makes the parser throw, which fails the test.
    if (!line.empty()) events.push_back(nlohmann::json::parse(line));
  }
  return events;
}

TEST(FlashOverASerialLink, FlashesEveryPartitionExactly) {
  Rehearsal rehearsal(FULL_CONFIG, FullImages());
  ASSERT_TRUE(rehearsal.StartPhone({}));
  auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
  EXPECT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Output() << flash->Errors();
  const std::string output = flash->Output();
  EXPECT_NE(std::string::npos, output.find("accepted: 6 partitions")) << output;
  EXPECT_NE(std::string::npos, output.find("Connected to " + rehearsal.port().string())) << output;
  EXPECT_NE(std::string::npos,
            output.find("Congratulations! Installation successfully completed."));
  EXPECT_EQ("", flash->Errors());
  // The order matters: "enable" comes last and only after success, as the failure tests expect the
  // first two words alone.
  EXPECT_EQ((std::vector<std::string>{"enterbootloader", "disable", "enable"}),
            rehearsal.ToolWords());
  // This also waits for the phone to end, so it has to come before the flashed files are compared.
  EXPECT_EQ("completed", rehearsal.PhoneSummary()["result"]);
  rehearsal.ExpectFlashedExactly();
}

TEST(FlashOverTcp, FlashesEveryPartitionExactly) {
  Rehearsal rehearsal(FULL_CONFIG, FullImages());
  // The second argument selects TCP; PortOption then gives the address read from the ready file.
  ASSERT_TRUE(rehearsal.StartPhone({}, true));
  auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
  EXPECT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Output() << flash->Errors();
  EXPECT_EQ("completed", rehearsal.PhoneSummary()["result"]);
  rehearsal.ExpectFlashedExactly();
}

// Scripts read the run back: every event parses, in the order of the run.
TEST(FlashOverASerialLink, JsonEventsTellTheWholeRun) {
  Rehearsal rehearsal(FULL_CONFIG, FullImages());
  ASSERT_TRUE(rehearsal.StartPhone({}));
  auto flash = rehearsal.Flash({"--yes", "--json", "--port", rehearsal.PortOption()});
  ASSERT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Errors();
  const std::vector<nlohmann::json> events = Events(flash->Output());
  // Guards the uses of front, of index 1 and of back below, which are undefined on a vector that
  // is too short.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ("layout", events.front()["event"]);
  EXPECT_EQ(6u, events.front()["partitions"].size());
  EXPECT_EQ("connected", events[1]["event"]);
  EXPECT_EQ(rehearsal.port().string(), events[1]["device"]);
  // The phone was ready before the program started, so the first try must succeed.
  EXPECT_EQ(1, events[1]["tries"]);
  uint64_t blockBytes = 0;
  std::vector<std::string> partitions;
  for (const nlohmann::json& event : events) {
    if (event["event"] == "block") blockBytes += event["bytes"].get<uint64_t>();
    if (event["event"] == "partition") partitions.push_back(event["name"]);
  }
  // The sum is 2596449. It leaves out the 92800 bytes cut from recovery and the 1000 of userdata.
  EXPECT_EQ(540673u + 700000u + 1048576u + 307200u, blockBytes);
  // Partitions without data, misc and userdata, are reported too, in the order of the layout.
  EXPECT_EQ((std::vector<std::string>{"misc", "boot", "system", "cache", "recovery", "userdata"}),
            partitions);
  const nlohmann::json& result = events.back();
  EXPECT_EQ("result", result["event"]);
  EXPECT_TRUE(result["success"].get<bool>());
  EXPECT_EQ(0, result["exitCode"]);
  EXPECT_EQ("Congratulations! Installation successfully completed.", result["text"]);
  EXPECT_TRUE(result["failures"].empty());
}

// Every stage of the conversation that can fail, with the chain of the
// report newest first and exit status 1.
TEST(FlashFailures, EveryStageEndsWithItsChain) {
  const struct {
    const char* name;
    std::vector<std::string> phone;
    std::vector<std::string> chain;
  } cases[] = {
      {"layout refused", {"--cfn-status", "2"}, {"Config CRC failed"}},
      {"a block refused",
       {"--ebk-status", "0:1=2"},
       {"send partition data failed", "Partition CRC error"}},
      {"final verdict refused", {"--eof-status", "0"}, {"EOF failed"}},
      {"hang-up before the layout verdict", {"--hangup", "cfn"}, {"", "wait marker fails"}},
  };
  // Each case gets a new package and a new phone, so the words in the tool log belong to that case
  // alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
    ASSERT_TRUE(rehearsal.StartPhone(c.phone));
    auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
    EXPECT_EQ(1, flash->Wait(RUN_LIMIT_MS)) << flash->Output();
    const std::string report = flash->Errors();
    // Position 0 means that nothing precedes the report on standard error.
    EXPECT_EQ(0u, report.find("Error happen\nRead below for more information\n\n")) << report;
    EXPECT_EQ(c.chain, Chain(report)) << report;
    EXPECT_NE(std::string::npos, report.find("Info: engine/")) << report;
    // After a failure "enable" must not be called.
    EXPECT_EQ((std::vector<std::string>{"enterbootloader", "disable"}), rehearsal.ToolWords());
  }
}

// A silent phone on a serial link keeps the reads completing, which does not
// renew the wait: it fails 10 s after the phone fell silent. A phone that
// hangs up instead fails the wait at once.
void ExpectFailureWithin(const std::vector<std::string>& phone, int atLeastMs, int atMostMs) {
  Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
  ASSERT_TRUE(rehearsal.StartPhone(phone));
  // The clock starts before the program does, so the time includes its start, the connection and
  // the layout as well as the wait itself.
  const auto start = std::chrono::steady_clock::now();
  auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
  EXPECT_EQ(1, flash->Wait(RUN_LIMIT_MS));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  EXPECT_EQ((std::vector<std::string>{"send partition data failed", "", "wait marker fails"}),
            Chain(flash->Errors()));
  EXPECT_GE(waited, atLeastMs);
  EXPECT_LE(waited, atMostMs);
}

TEST(FlashFailures, SilentPhoneFailsAfterTheWaitLimit) {
  // The wait of 10 s gets 1 s of slack below, and 4 s above for the start and the first steps.
  ExpectFailureWithin({"--silent", "nxt", "--silence-hold", "30"}, 9000, 14000);
}

TEST(FlashFailures, HangUpBeforeABlockFailsAtOnce) {
  // The ceiling of 2 s lies far below the 10 s wait, so a run that sat out the limit cannot pass.
  ExpectFailureWithin({"--hangup", "nxt"}, 0, 2000);
}

TEST(FlashFailures, BrokenLayoutTouchesNothing) {
  // The second name has 21 characters, while the 16-byte field holds 15 and a NUL. No phone is
  // started, since the layout must be refused before a device is looked for; the valid first line
  // does not save the run.
  Rehearsal rehearsal("misc raw 1m\naveryveryverylongname raw 1m\n");
  auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
  EXPECT_EQ(1, flash->Wait(RUN_LIMIT_MS));
  EXPECT_EQ(
      "rejected: CONFIG: too long partition name\nline 2: averyveryverylongname raw 1m\n"
      "Nothing was sent to the phone.\n",
      flash->Output());
  // An empty log means that the boot tool was not called even once.
  EXPECT_EQ(std::vector<std::string>{}, rehearsal.ToolWords());
}

TEST(FlashFailures, NoDeviceWithinTheWait) {
  // StartPhone is left out on purpose: the port path does not exist, and the program has to give
  // up by itself.
  Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
  const auto start = std::chrono::steady_clock::now();
  auto flash = rehearsal.Flash({"--yes", "--wait", "2", "--port", rehearsal.PortOption()});
  EXPECT_EQ(1, flash->Wait(RUN_LIMIT_MS));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  EXPECT_EQ(std::vector<std::string>{"USB init failed"}, Chain(flash->Errors()));
  EXPECT_GE(waited, 1800);  // four tries, a pause of 500 ms after each
  EXPECT_LE(waited, 10000);
}

// Flashing erases the phone: without --yes and without a terminal to ask,
// nothing happens.
TEST(FlashQuestion, NoTerminalWithoutYesRefuses) {
  Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
  // The phone is up, so a missing device cannot be what stops the run. Its short connect timeout
  // lets PhoneSummary return soon, although nobody connects.
  ASSERT_TRUE(rehearsal.StartPhone({"--connect-timeout", "3"}));
  auto flash = rehearsal.Flash({"--port", rehearsal.PortOption()});
  // A refusal to start gives 2, unlike the 1 of a failed run or of a "no" at the question.
  EXPECT_EQ(2, flash->Wait(RUN_LIMIT_MS));
  EXPECT_NE(std::string::npos, flash->Errors().find("--yes"));
  EXPECT_EQ(std::vector<std::string>{}, rehearsal.ToolWords());
  EXPECT_EQ("no-connection", rehearsal.PhoneSummary()["result"]);
}

TEST(FlashQuestion, OnATerminalTheAnswerDecides) {
  for (const char* answer : {"y\n", "n\n"}) {
    SCOPED_TRACE(answer);
    Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
    ASSERT_TRUE(rehearsal.StartPhone({"--connect-timeout", "5"}));
    auto flash = rehearsal.Flash({"--port", rehearsal.PortOption()}, true);
    // The answer is typed only once the question is on the terminal, so it cannot arrive before
    // the program asks.
    ASSERT_TRUE(flash->WaitForOutput("Flash it now? [y/N]", 10000)) << flash->Output();
    flash->Type(answer);
    const bool yes = answer[0] == 'y';
    EXPECT_EQ(yes ? 0 : 1, flash->Wait(RUN_LIMIT_MS)) << flash->Output();
    // After "n" the phone must not have seen a connection at all, which shows that the question
    // comes before the port is used.
    EXPECT_EQ(yes ? "completed" : "no-connection", rehearsal.PhoneSummary()["result"]);
    if (yes) {
      // The progress line is redrawn in place and ends with the transfer.
      EXPECT_NE(std::string::npos, flash->Output().find("\rboot (1 of 1)  100 % of 0.6 MB"))
          << flash->Output();
    }
  }
}

// Ctrl+C before the layout goes out ends the run at once; the phone has
// received nothing.
TEST(FlashInterrupted, AtConnectLeavesThePhoneUntouched) {
  Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
  ASSERT_TRUE(rehearsal.StartPhone({"--silent", "rdy", "--silence-hold", "3"}));
  auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
  // Waiting for this text places the signal after the connection, while the phone, silent at that
  // stage, holds the run before the layout.
  ASSERT_TRUE(flash->WaitForOutput("Connected to", 20000)) << flash->Output();
  const auto start = std::chrono::steady_clock::now();
  flash->Signal(SIGINT);
  // 130 is 128 + SIGINT (2). Wait would return the same number if the signal had simply killed the
  // program, so the text checked below is what proves an orderly stop.
  EXPECT_EQ(130, flash->Wait(RUN_LIMIT_MS));
  EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_NE(std::string::npos,
            flash->Output().find("Stopped by Ctrl+C before anything was written to the phone."));
  nlohmann::json summary = rehearsal.PhoneSummary();
  // Either form will do: no layout entry at all, or one that is null.
  EXPECT_TRUE(!summary.contains("layout") || summary["layout"].is_null()) << summary.dump();
}

// During the transfer Ctrl+C stops after the block in progress and says which
// partitions are complete.
TEST(FlashInterrupted, MidTransferStopsAfterTheBlockInProgress) {
  const std::string config = "misc raw 1m\nboot raw 1m boot.img\nsystem raw 8m system.img\n";
  // The 0 for system is never looked at, because this test does not call ExpectFlashedExactly. Its
  // image is five full blocks, which leaves room to stop between two of them.
  Rehearsal rehearsal(config, {{"boot.img", PatternBytes(1000, 6), 1000, "boot"},
                               {"system.img", PatternBytes(5 * 540672, 7), 0, "system"}});
  // The delay slows the phone, so that the signal can land before all five blocks of system are
  // through.
  ASSERT_TRUE(rehearsal.StartPhone({"--delay", "ebk:2=0.3", "--step-timeout", "2"}));
  auto flash = rehearsal.Flash({"--yes", "--json", "--port", rehearsal.PortOption()});
  // The match is on raw text, so it depends on compact JSON with "partition" right after "event".
  // Partitions count from 0, which makes 2 system.
  ASSERT_TRUE(flash->WaitForOutput("\"event\":\"block\",\"partition\":2", 20000))
      << flash->Output() << flash->Errors();
  flash->Signal(SIGINT);
  EXPECT_EQ(130, flash->Wait(RUN_LIMIT_MS)) << flash->Errors();
  const std::vector<nlohmann::json> events = Events(flash->Output());
  ASSERT_FALSE(events.empty());
  const nlohmann::json& result = events.back();
  EXPECT_EQ("result", result["event"]);
  EXPECT_TRUE(result["cancelled"].get<bool>());
  EXPECT_EQ(130, result["exitCode"]);
  // The misc partition counts as complete although it has no data; system, cut short, must be
  // missing from the list.
  EXPECT_EQ((nlohmann::json{"misc", "boot"}), result["completePartitions"]);
  size_t systemBlocks = 0;
  for (const nlohmann::json& event : events) {
    // The comparison adds 1 for each block event of system and 0 for the others.
    systemBlocks += event["event"] == "block" && event["partition"] == 2;
  }
  EXPECT_GE(systemBlocks, 1u);
  // Five blocks would mean that the transfer ran to its end in spite of the signal.
  EXPECT_LT(systemBlocks, 5u);
  EXPECT_NE(std::string::npos, flash->Errors().find("needs a new run")) << flash->Errors();
  nlohmann::json summary = rehearsal.PhoneSummary();
  // Index 1 is boot: the phone must confirm what the program lists as complete.
  EXPECT_EQ("ok", summary["partitions"][1]["verdict"]) << summary.dump();
}

}  // namespace
