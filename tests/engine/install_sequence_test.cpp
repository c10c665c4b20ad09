// The whole install sequence in process: the layout from memory, a boot loader
// played on the scripted transport, and a front end that records. Every write
// is seen with its own length, which a pseudo-terminal or a socket would hide.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/checksum.h"
#include "engine/install_worker.h"
#include "engine/protocol.h"
#include "tests/support/fake_data_file.h"
#include "tests/support/fake_layout_files.h"
#include "tests/support/live_link.h"
#include "tests/support/phone_model.h"
#include "tests/support/session_fakes.h"

namespace {

// A package in memory and everything around one installation.
struct InstallRig {
  explicit InstallRig(const std::string& config) {
    layoutFiles.config = config;
    session.settings = InstallSettings{};
  }

  void AddImage(const std::string& name, uint32_t size, uint32_t seed) {
    images.push_back(PatternBytes(size, seed));
    layoutFiles.AddFile(name, size);
    files.Add(Widen(name), images.back());
  }

  // The installation on this thread, as a front end's worker runs it.
  bool Run() { return RunInstallSequence(session); }

  ~InstallRig() { ClearErrorLog(log); }

  ErrorLog log{};
  FakeLayoutFiles layoutFiles;
  FakeDataFile files;
  SystemLinkThreads threads;
  ScriptedClock clock;
  RecordingBootTool bootTool;
  ScriptedTransport wire;
  OneTransportSource transports{&wire};
  RecordingFrontEnd frontEnd;
  PartitionTable table{};
  InstallSession session{
      InstallSystem{&layoutFiles, &files, &threads, &clock, &bootTool, &transports}, frontEnd,
      table, log};
  PhoneModel phone{wire};
  std::vector<std::vector<uint8_t>> images;
};

const std::string PACKAGE =
    "misc   raw        1m              ; no data\n"
    "boot   raw|boot   1m     boot.img ; a full block and a 1-byte tail\n"
    "cache  raw|nospr  2m     cache.img ; two 512 KiB blocks exactly\n"
    "data   ya|asize   allsize\n";

InstallRig& PackageRig(InstallRig& rig) {
  rig.AddImage("boot.img", BLOCK_SIZE + 1, 1);
  rig.AddImage("cache.img", 2 * BLOCK_SIZE_NOSPR, 2);
  return rig;
}

const std::vector<std::string> SUCCESS_EVENTS = {"layout 1", "wait connect", "connected 1",
                                                 "wait progress", "finished 1"};
const std::vector<std::string> CONNECT_FAILED = {"layout 1", "wait connect", "connected 0",
                                                 "finished 0", "layout 0"};
const std::vector<std::string> PROGRESS_FAILED = {"layout 1",      "wait connect", "connected 1",
                                                  "wait progress", "connected 0",  "finished 0",
                                                  "layout 0"};

std::vector<uint32_t> Lengths(const std::vector<std::string>& writes) {
  std::vector<uint32_t> lengths;
  for (const std::string& write : writes) lengths.push_back(static_cast<uint32_t>(write.size()));
  return lengths;
}

TEST(InstallSequence, FlashesEveryPartitionWithTheWritesAsTheBootLoaderExpectsThem) {
  InstallRig rig(PACKAGE);
  PackageRig(rig);
  EXPECT_TRUE(rig.Run());

  EXPECT_EQ(SUCCESS_EVENTS, rig.frontEnd.events);
  EXPECT_EQ(0u, rig.log.count);
  EXPECT_EQ(std::vector<std::string>{}, rig.phone.faults);
  EXPECT_EQ((std::vector<BootToolCommand>{BOOT_TOOL_ENTER_BOOTLOADER, BOOT_TOOL_DISABLE,
                                          BOOT_TOOL_ENABLE}),
            rig.bootTool.commands);
  ASSERT_EQ(2u, rig.phone.partitions.size());
  EXPECT_TRUE(rig.phone.partitions[0] == std::string(rig.images[0].begin(), rig.images[0].end()));
  EXPECT_TRUE(rig.phone.partitions[1] == std::string(rig.images[1].begin(), rig.images[1].end()));
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3}), rig.frontEnd.partitions);
  ASSERT_EQ(4u, rig.frontEnd.blocks.size());
  EXPECT_EQ(rig.session.bytesTotal, rig.frontEnd.blocks.back().bytesDone);
  EXPECT_EQ(uint64_t{BLOCK_SIZE + 1 + 2 * BLOCK_SIZE_NOSPR}, rig.session.bytesTotal);

  // The start marker a byte at a time, the configuration marker and the
  // layout block as writes of their own, then each partition's exchange.
  const std::vector<std::string> writes = rig.wire.Writes();
  ASSERT_GE(writes.size(), 7u);
  EXPECT_EQ((std::vector<std::string>{"S", "T", "R", "!", "CFG!"}),
            std::vector<std::string>(writes.begin(), writes.begin() + 5));
  EXPECT_EQ(460u, writes[5].size());
  EXPECT_EQ("PRT!", writes[6]);
  std::vector<uint32_t> expected = {1, 1, 1, 1, 4, 460};
  for (const uint32_t block : {BLOCK_SIZE, 1u}) {
    if (block == BLOCK_SIZE) expected.push_back(4);  // PRT!
    expected.push_back(4);                           // BLK!
    for (uint32_t left = block + 4; left > 0; left -= std::min(left, 8192u)) {
      expected.push_back(std::min(left, 8192u));
    }
  }
  expected.push_back(4);
  for (int i = 0; i < 2; ++i) {
    expected.push_back(4);
    for (uint32_t left = BLOCK_SIZE_NOSPR + 4; left > 0; left -= std::min(left, 8192u)) {
      expected.push_back(std::min(left, 8192u));
    }
  }
  EXPECT_EQ(expected, Lengths(writes));

  // One transport for the installation, opened at the first try, after the
  // layout's pause; the reader is stopped and the buffer given back.
  EXPECT_EQ(1, rig.transports.creations);
  EXPECT_EQ(1u, rig.wire.opens);
  EXPECT_EQ(std::vector<uint32_t>{200}, rig.clock.Pauses());
  EXPECT_EQ(nullptr, rig.session.link->readerThread);
  EXPECT_EQ(nullptr, rig.session.transferBuffer);
}

// Several phones share the table their caller loaded: each session sends it
// as it was loaded, whatever flash.cfg says by then.
TEST(InstallSequence, ATableLoadedByTheCallerIsSentAsItIs) {
  FakeLayoutFiles loaded;
  loaded.config = PACKAGE;
  loaded.AddFile("boot.img", BLOCK_SIZE + 1);
  loaded.AddFile("cache.img", 2 * BLOCK_SIZE_NOSPR);
  PartitionTable shared{};
  ErrorLog loadLog{};
  ASSERT_TRUE(LoadPartitionLayoutFrom(loaded, shared, loadLog, nullptr));
  for (int phone = 0; phone < 2; ++phone) {
    SCOPED_TRACE(phone);
    InstallRig rig("boot raw 2m boot.img\n");
    PackageRig(rig);
    rig.session.settings.layoutLoaded = true;
    InstallSession session{rig.session.system, rig.frontEnd, shared, rig.log};
    session.settings = rig.session.settings;
    EXPECT_TRUE(RunInstallSequence(session));
    EXPECT_EQ(SUCCESS_EVENTS, rig.frontEnd.events);
    ASSERT_EQ(2u, rig.phone.partitions.size());
    EXPECT_TRUE(rig.phone.partitions[1] == std::string(rig.images[1].begin(), rig.images[1].end()));
    EXPECT_EQ(0, rig.layoutFiles.opens);
  }
}

// The transport is chosen and made once; only its Open is tried again, with a
// pause after every failed try.
TEST(InstallSequence, OpensTheOneTransportWithinItsTries) {
  struct Case {
    uint32_t failingOpens;
    bool result;
    uint32_t opens;
  };
  for (const Case& c : {Case{0, true, 1}, Case{3, true, 4}, Case{59, true, 60}, Case{60, false, 60},
                        Case{1000, false, 60}}) {
    SCOPED_TRACE(c.failingOpens);
    InstallRig rig("boot raw 1m boot.img\n");
    rig.AddImage("boot.img", 100, 3);
    rig.wire.failingOpens = c.failingOpens;
    int opensWhenMade = -1;
    rig.transports.onCreate = [&] { opensWhenMade = static_cast<int>(rig.wire.opens); };
    EXPECT_EQ(c.result, rig.Run());
    EXPECT_EQ(1, rig.transports.creations);
    EXPECT_EQ(0, opensWhenMade);
    EXPECT_EQ(c.opens, rig.wire.opens);
    EXPECT_EQ(c.result ? c.opens : 0u, rig.frontEnd.openedAtTry);
    std::vector<uint32_t> pauses = {200};
    pauses.insert(pauses.end(), c.result ? c.opens - 1 : c.opens, 500);
    EXPECT_EQ(pauses, rig.clock.Pauses());
    if (!c.result) {
      EXPECT_EQ(std::vector<std::string>{"USB init failed"}, ErrorChain(rig.log));
      EXPECT_EQ(CONNECT_FAILED, rig.frontEnd.events);
      EXPECT_EQ(0u, rig.wire.Writes().size());
    }
  }
}

// Why connecting failed goes beside "USB init failed": the boot tool's own
// words, or the last reason a try gave. A try that says no later one can
// succeed ends the tries at once.
TEST(InstallSequence, ConnectingFailsWithItsCause) {
  struct Case {
    const char* name;
    std::function<void(InstallRig&)> arrange;
    uint32_t opens;
    std::string cause;
  };
  const Case cases[] = {
      {"the boot tool fails", [](InstallRig& rig) { rig.bootTool.failingRun = 2; }, 0,
       "recorded run 2 failed"},
      {"no try gave a reason",
       [](InstallRig& rig) {
         rig.wire.failingOpens = 1000;
         rig.session.settings.openTries = 3;
       },
       3, "no device opened in 3 tries"},
      {"the last reason a try gave",
       [](InstallRig& rig) {
         rig.wire.failingOpens = 1000;
         rig.session.settings.openTries = 3;
         rig.transports.failures = {{false, "/dev/x: missing"}, {false, "/dev/x: busy"}};
       },
       3, "no device opened in 3 tries; the last try: /dev/x: busy"},
      {"a final reason ends the tries",
       [](InstallRig& rig) {
         rig.wire.failingOpens = 1000;
         rig.transports.failures = {{false, "/dev/x: missing"},
                                    {true, "/dev/x: Permission denied"}};
       },
       2, "/dev/x: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig rig("boot raw 1m boot.img\n");
    rig.AddImage("boot.img", 100, 3);
    c.arrange(rig);
    EXPECT_FALSE(rig.Run());
    EXPECT_EQ(std::vector<std::string>{"USB init failed"}, ErrorChain(rig.log));
    EXPECT_EQ(std::vector<std::string>{c.cause}, CauseChain(rig.log));
    EXPECT_EQ(c.opens, rig.wire.opens);
    EXPECT_EQ(CONNECT_FAILED, rig.frontEnd.events);
  }
}

// With a time limit for all tries, each try is told the time left, the
// pauses stop at the limit, and the tries end there whatever their count.
TEST(InstallSequence, TriesEndAtTheirTimeLimit) {
  InstallRig rig("boot raw 1m boot.img\n");
  rig.AddImage("boot.img", 100, 3);
  rig.wire.failingOpens = 1000;
  rig.clock.step = 0;
  rig.clock.sleepsMoveTime = true;
  rig.session.settings.openTries = UINT32_MAX;
  rig.session.settings.openPauseMs = 700;
  rig.session.settings.openWaitMs = 2000;
  EXPECT_FALSE(rig.Run());
  EXPECT_EQ(3u, rig.wire.opens);
  EXPECT_EQ((std::vector<uint32_t>{2000, 1300, 600}), rig.transports.limits);
  EXPECT_EQ((std::vector<uint32_t>{200, 700, 700, 600}), rig.clock.Pauses());
  EXPECT_EQ(std::vector<std::string>{"no device opened within 2 s"}, CauseChain(rig.log));
}

// A data file removed or cut after the layout loaded fails once the phone
// has answered, before the progress stage and the layout, so that the
// phone's partitions are not laid out anew.
TEST(InstallSequence, DataFilesAreMeasuredAgainBeforeTheLayoutGoesOut) {
  struct Case {
    const char* name;
    std::function<void(InstallRig&)> change;
    std::vector<std::string> chain;
    std::string cause;
  };
  const Case cases[] = {
      {"removed",
       [](InstallRig& rig) { rig.files.images.erase(u"cache.img"); },
       {"partition files changed since loading", "open partition file failed"},
       "partition cache: cache.img no longer opens"},
      {"cut",
       [](InstallRig& rig) { rig.files.images[u"cache.img"].reportedSize = 1000; },
       {"partition files changed since loading",
        "size mismatch. file modified while program is running"},
       "partition cache: cache.img holds 1000 bytes, the layout needs 1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig rig(PACKAGE);
    PackageRig(rig);
    rig.transports.onCreate = [&] { c.change(rig); };
    EXPECT_FALSE(rig.Run());
    EXPECT_EQ(CONNECT_FAILED, rig.frontEnd.events);
    EXPECT_EQ(c.chain, ErrorChain(rig.log));
    EXPECT_EQ(c.cause, CauseChain(rig.log).back());
    EXPECT_EQ((std::vector<std::string>{"S", "T", "R", "!"}), rig.wire.Writes());
  }
}

// Each record says what failed, the step and where: the partition, the block,
// the marker, the status the phone sent.
TEST(InstallSequence, EveryRecordSaysWhatFailed) {
  struct Case {
    const char* name;
    std::function<void(InstallRig&)> arrange;
    std::vector<std::string> causes;
  };
  const Case cases[] = {
      {"the second block refused",
       [](InstallRig& rig) {
         rig.phone.blockStatuses = {1, 2};
       },
       {"sending partition boot (2 of 4)",
        "the phone refused block 2 of boot: status 2, Partition CRC error"}},
      {"the link gone before a block, in the transport's words",
       [](InstallRig& rig) {
         rig.phone.hangUpAfter = "prt";
         rig.wire.failureWords = "the phone's USB device went away (LIBUSB_ERROR_NO_DEVICE)";
       },
       {"sending partition boot (2 of 4)", "waiting for EBK! after block 1 of boot",
        "the link to the phone ended before EBK! came: the phone's USB device went away "
        "(LIBUSB_ERROR_NO_DEVICE)"}},
      {"a transport without words",
       [](InstallRig& rig) { rig.phone.hangUpAfter = "prt"; },
       {"sending partition boot (2 of 4)", "waiting for EBK! after block 1 of boot",
        "the link to the phone ended before EBK! came"}},
      {"a write refused, in the transport's words",
       [](InstallRig& rig) {
         rig.wire.failingWrite = 8;  // S, T, R, !, CFG!, the layout, PRT!, then BLK!
         rig.wire.failureWords = "/dev/ttyACM0: writing failed: Input/output error (EIO)";
       },
       {"sending partition boot (2 of 4)",
        "writing BLK! before block 1 of boot: /dev/ttyACM0: writing failed: Input/output error "
        "(EIO)"}},
      {"the layout refused",
       [](InstallRig& rig) { rig.phone.layoutStatus = 4; },
       {"the phone refused the layout: status 4, To many bad blocks"}},
      {"a broken layout",
       [](InstallRig& rig) { rig.layoutFiles.config = "system raw\n"; },
       {"loading flash.cfg", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig rig(PACKAGE);
    PackageRig(rig);
    c.arrange(rig);
    EXPECT_FALSE(rig.Run());
    EXPECT_EQ(c.causes, CauseChain(rig.log));
    EXPECT_FALSE(rig.session.cancelled);
  }
}

// A stop asked for is the run's outcome; the chain stays as it always was.
TEST(InstallSequence, AStopIsTheOutcomeOfTheRun) {
  for (int afterBlocks : {0, 3}) {
    SCOPED_TRACE(afterBlocks);
    InstallRig rig(PACKAGE);
    PackageRig(rig);
    rig.frontEnd.cancelAfterBlocks = afterBlocks;
    EXPECT_FALSE(rig.Run());
    EXPECT_TRUE(rig.session.cancelled);
    const std::vector<std::string> chain =
        afterBlocks == 0
            ? std::vector<std::string>{""}
            : std::vector<std::string>{"send partition data failed", "Installation cancelled"};
    EXPECT_EQ(chain, ErrorChain(rig.log));
    EXPECT_EQ(afterBlocks == 0 ? "stopped before connecting" : "stopped before block 2 of cache",
              CauseChain(rig.log).back());
  }
}

// The device's own status after "DID!" is read, never judged.
TEST(InstallSequence, AcceptsAnyStatusAfterTheDeviceMarker) {
  for (const uint32_t status : {0u, 2u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(status);
    InstallRig rig("boot raw 1m boot.img\n");
    rig.AddImage("boot.img", 1000, 4);
    rig.phone.deviceStatus = status;
    EXPECT_TRUE(rig.Run());
    EXPECT_EQ(SUCCESS_EVENTS, rig.frontEnd.events);
  }
}

// Each stage that can fail, with its chain newest first and the front end's
// reports in order after whatever succeeded before.
TEST(InstallSequence, EveryStageFailsWithItsChain) {
  struct Case {
    const char* name;
    std::function<void(InstallRig&)> arrange;
    std::vector<std::string> events;
    std::vector<std::string> chain;
    std::vector<BootToolCommand> commands;
  };
  const std::vector<BootToolCommand> BOTH = {BOOT_TOOL_ENTER_BOOTLOADER, BOOT_TOOL_DISABLE};
  const Case cases[] = {
      {"broken layout",
       [](InstallRig& rig) { rig.layoutFiles.config = "averyveryverylongname raw 1m\n"; },
       {"connected 0", "finished 0", "layout 0"},
       {"Config load failed.", "CONFIG: too long partition name"},
       {}},
      {"connect stage never known",
       [](InstallRig& rig) { rig.frontEnd.connectStageKnown = false; },
       {"layout 1", "wait connect", "connected 0", "finished 0", "layout 0"},
       {"Page event missing"},
       {}},
      {"cancelled before connecting",
       [](InstallRig& rig) { rig.frontEnd.cancelAfterBlocks = 0; },
       CONNECT_FAILED,
       {""},
       {}},
      {"boot tool cannot start",
       [](InstallRig& rig) { rig.bootTool.failingRun = 1; },
       CONNECT_FAILED,
       {"USB init failed"},
       {BOOT_TOOL_ENTER_BOOTLOADER}},
      {"second boot tool word cannot start",
       [](InstallRig& rig) { rig.bootTool.failingRun = 2; },
       CONNECT_FAILED,
       {"USB init failed"},
       BOTH},
      {"progress stage never known",
       [](InstallRig& rig) { rig.frontEnd.progressStageKnown = false; },
       PROGRESS_FAILED,
       {"", "Page event missing"},
       BOTH},
      {"layout refused",
       [](InstallRig& rig) { rig.phone.layoutStatus = 5; },
       PROGRESS_FAILED,
       {"Can't add partition. check size."},
       BOTH},
      {"link fails before the layout verdict",
       [](InstallRig& rig) { rig.phone.hangUpAfter = "rdy"; },
       PROGRESS_FAILED,
       {"", "wait marker fails"},
       BOTH},
      {"final verdict refused",
       [](InstallRig& rig) { rig.phone.endStatus = 0; },
       PROGRESS_FAILED,
       {"EOF failed"},
       BOTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig rig("boot raw 1m boot.img\n");
    rig.AddImage("boot.img", 1000, 5);
    c.arrange(rig);
    EXPECT_FALSE(rig.Run());
    EXPECT_EQ(c.events, rig.frontEnd.events);
    EXPECT_EQ(c.chain, ErrorChain(rig.log));
    EXPECT_EQ(c.commands, rig.bootTool.commands);
    EXPECT_EQ(nullptr, rig.session.transferBuffer);
  }
}

// A phone that stops answering fails the bounded wait at its limit of 10 s
// while its link stays up, and at once when its reader has ended.
void ExpectFailureWithin(const std::function<void(InstallRig&)>& arrange,
                         const std::vector<std::string>& events,
                         const std::vector<std::string>& chain, int atLeastMs, int atMostMs) {
  InstallRig rig("boot raw 1m boot.img\n");
  rig.AddImage("boot.img", 1000, 6);
  arrange(rig);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rig.Run());
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  EXPECT_EQ(events, rig.frontEnd.events);
  EXPECT_EQ(chain, ErrorChain(rig.log));
  EXPECT_GE(waited, atLeastMs);
  EXPECT_LE(waited, atMostMs);
}

TEST(InstallSequence, ReadyNeverSentFailsAtTheWaitLimit) {
  ExpectFailureWithin([](InstallRig& rig) { rig.phone.silentAfter = "rdy"; }, CONNECT_FAILED,
                      {"USB init failed", "wait marker fails"}, 9000, 13000);
}

TEST(InstallSequence, LinkGoneBeforeReadyFailsAtOnce) {
  ExpectFailureWithin(
      [](InstallRig& rig) {
        rig.phone.silentAfter = "rdy";
        rig.wire.FeedFailure();
      },
      CONNECT_FAILED, {"USB init failed", "wait marker fails"}, 0, 2000);
}

TEST(InstallSequence, NextBlockNeverAskedForFailsAtTheWaitLimit) {
  ExpectFailureWithin([](InstallRig& rig) { rig.phone.silentAfter = "prt"; }, PROGRESS_FAILED,
                      {"send partition data failed", "", "wait marker fails"}, 9000, 13000);
}

// A cancellation during the transfer ends it after the block in progress:
// the partitions before are complete, nothing of the next block goes out.
TEST(InstallSequence, CancelledDuringTheTransferStopsAfterTheBlockInProgress) {
  InstallRig rig(PACKAGE);
  PackageRig(rig);
  rig.frontEnd.cancelAfterBlocks = 3;  // both blocks of boot, the first of cache
  EXPECT_FALSE(rig.Run());
  EXPECT_EQ(PROGRESS_FAILED, rig.frontEnd.events);
  EXPECT_EQ((std::vector<std::string>{"send partition data failed", "Installation cancelled"}),
            ErrorChain(rig.log));
  EXPECT_EQ((std::vector<uint32_t>{0, 1}), rig.frontEnd.partitions);
  ASSERT_EQ(2u, rig.phone.partitions.size());
  EXPECT_EQ(BLOCK_SIZE_NOSPR, rig.phone.partitions[1].size());
  EXPECT_EQ(std::vector<std::string>{}, rig.phone.faults);
}

}  // namespace
