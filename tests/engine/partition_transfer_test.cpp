#include "engine/partition_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/install_worker.h"
#include "engine/partition_table.h"
#include "tests/support/fake_data_file.h"
#include "tests/support/fake_layout_files.h"
#include "tests/support/live_link.h"
#include "tests/support/phone_model.h"
#include "tests/support/session_fakes.h"
#include "tests/support/status_texts.h"

namespace {

// Both sizes are whole multiples of 8192, 66 and 64 times. With its 4-byte checksum a full block
// therefore ends in a write of just 4 bytes.
constexpr uint32_t FULL = 540672;
constexpr uint32_t NOSPR_FULL = 524288;

// The lengths of the single writes that carry a run of bytes: 8192 each, then the rest if there is
// one. 8197 gives 8192 and 5, and an exact multiple has no short piece at the end.
std::vector<uint32_t> PieceLengths(uint32_t length) {
  std::vector<uint32_t> pieces(length / 8192, 8192);
  if (length % 8192 != 0) pieces.push_back(length % 8192);
  return pieces;
}

// The boot loader's side of one partition, which also checks that the PC read
// every answer before it wrote again.
struct PartitionPhone {
  // The callback keeps a reference to live, so the link has to outlive this object; the tests
  // declare the rig first for that reason.
  PartitionPhone(LiveLink& live, std::vector<uint32_t> blocks, std::vector<uint32_t> statuses,
                 bool answersInOneRead)
      : model(live.phone, std::move(blocks)) {
    model.blockStatuses = std::move(statuses);
    model.answersInOneRead = answersInOneRead;
    // An answer on its way to the engine is either still waiting in the phone or already in the
    // ring, so both places have to be empty before it counts as read.
    model.answerUnread = [&live] {
      return live.phone.PendingReads() != 0 || live.link->ring.Buffered() != 0;
    };
  }
  // Empty when the model has recorded no partition, so a comparison fails normally instead of
  // reading past the end.
  std::string received() const { return model.partitions.empty() ? "" : model.partitions[0]; }
  const std::vector<std::string>& faults() const { return model.faults; }

  PhoneModel model;
};

// One partition's transfer in process: a live link on the scripted phone, data
// files in memory, a clock the test sets and a front end that records.
struct TransferRig {
  // blockThreads: the thread that reads ahead and its signals; null: the
  // system's.
  explicit TransferRig(LinkThreads* blockThreads = nullptr) {
    session.link = live.link;
    session.system.blockThreads = blockThreads;
    prepared = PrepareTransfer(session);
  }
  // The session ends the transfer; the link is the live one's.
  ~TransferRig() { session.link = nullptr; }

  void SetPartition(uint32_t index, uint32_t dataLength, PartitionFlags flags,
                    const std::u16string& path) {
    PartitionEntry& entry = table.entries[index];
    // Clears whatever an earlier call left in the entry. The zeros also terminate the name, of
    // which only six characters are copied, and the path.
    entry = PartitionEntry{};
    memcpy(entry.name, "system", 6);
    entry.flags = flags;
    entry.type = PARTITION_TYPE_YA;
    entry.dataLength = dataLength;
    // Stops one unit short of the array, so even a path that is too long keeps its terminating
    // zero.
    for (size_t i = 0; i < path.size() && i + 1 < DATA_FILE_PATH_UNITS; ++i) {
      entry.dataFile[i] = path[i];
    }
    // The count only grows here. A test that wants an index to lie beyond the table lowers the
    // count itself.
    if (table.count <= index) table.count = index + 1;
  }

  LiveLink live;
  FakeLayoutFiles layoutFiles;
  FakeDataFile files;
  ScriptedClock clock;
  RecordingBootTool bootTool;
  OneTransportSource transports{&live.phone};
  RecordingFrontEnd frontEnd;
  PartitionTable table{};
  InstallSession session{
      InstallSystem{&layoutFiles, &files, &live.systemThreads, &clock, &bootTool, &transports},
      frontEnd, table, live.log};
  bool prepared = false;
};

TEST(PartitionTransfer, SendsTheDataInBlocksOfTheChosenSize) {
  struct Case {
    const char* name;
    uint32_t dataLength;
    uint64_t fileSize;
    PartitionFlags flags;
    std::vector<uint32_t> blocks;
    bool answersInOneRead;
  };
  const Case cases[] = {
      {"exactly one full block", FULL, FULL, 0, {FULL}, false},
      {"one full block and one byte", FULL + 1, FULL + 1, 0, {FULL, 1}, false},
      {"only a partial block", 100, 100, 0, {100}, false},
      {"two nospr blocks",
       2 * NOSPR_FULL,
       2 * NOSPR_FULL,
       PARTITION_FLAG_NOSPR,
       {NOSPR_FULL, NOSPR_FULL},
       true},
      {"nospr with a rest",
       NOSPR_FULL + 8193,
       NOSPR_FULL + 8193,
       PARTITION_FLAG_NOSPR | PARTITION_FLAG_RO,
       {NOSPR_FULL, 8193},
       false},
      {"two full blocks and a rest", 2 * FULL + 5, 2 * FULL + 5, 0, {FULL, FULL, 5}, true},
      {"a file that grew sends only the data length", FULL + 1, FULL + 70000, 0, {FULL, 1}, false},
      {"a file of 4 GiB and more is long enough", 100, 0x100000000ull + 10, 0, {100}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRig rig;
    const std::vector<uint8_t> image = PatternBytes(c.dataLength + 1000, 3);
    rig.files.Add(u"plan.img", image);
    rig.files.images[u"plan.img"].reportedSize = c.fileSize;
    rig.SetPartition(0, c.dataLength, c.flags, u"plan.img");
    rig.session.bytesDone = 7;
    rig.session.bytesTotal = 7 + c.dataLength + 20;

    PartitionPhone phone(rig.live, c.blocks, {}, c.answersInOneRead);
    ASSERT_TRUE(StartReader(*rig.live.link));
    EXPECT_TRUE(SendPartition(rig.session, 0));

    EXPECT_EQ(std::vector<std::string>{}, phone.faults());
    EXPECT_TRUE(phone.received() == std::string(image.begin(), image.begin() + c.dataLength));
    std::vector<uint32_t> expectedLengths = {4};
    for (uint32_t block : c.blocks) {
      expectedLengths.push_back(4);
      for (uint32_t piece : PieceLengths(block + 4)) expectedLengths.push_back(piece);
    }
    std::vector<uint32_t> lengths;
    for (const std::string& write : rig.live.phone.Writes()) lengths.push_back(write.size());
    EXPECT_EQ(expectedLengths, lengths);
    // Every accepted block is reported, the full ones as such.
    ASSERT_EQ(c.blocks.size(), rig.frontEnd.blocks.size());
    uint64_t done = 7;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      const BlockProgress& progress = rig.frontEnd.blocks[i];
      done += c.blocks[i];
      EXPECT_EQ(0u, progress.partition);
      EXPECT_EQ(c.blocks[i], progress.blockBytes);
      EXPECT_EQ(c.blocks[i] == FULL || c.blocks[i] == NOSPR_FULL, progress.fullBlock);
      EXPECT_EQ(done, progress.bytesDone);
      EXPECT_EQ(7 + c.dataLength + 20, progress.bytesTotal);
    }
    EXPECT_EQ(done, rig.session.bytesDone);
    EXPECT_EQ(0u, rig.live.link->ring.Buffered());
    EXPECT_EQ(0u, rig.live.log.count);
    // Once to look for a sparse image's magic, once to read it.
    EXPECT_EQ(2, rig.files.opens);
    EXPECT_EQ(2, rig.files.closes);
  }
}

// Each block's time runs from reading it to the boot loader's verdict.
TEST(PartitionTransfer, TimesEveryBlock) {
  struct Case {
    uint32_t dataLength;
    uint32_t start;
    uint32_t step;
    std::vector<uint32_t> elapsed;
  };
  // Each block is expected to take exactly one step of the clock. The third case starts 256 below
  // the wrap: a step of 1000 lands on 744, and the unsigned difference is still 1000.
  const Case cases[] = {
      {FULL, 5000, 1000, {1000}},
      {FULL + 1, 5000, 1000, {1000, 1000}},
      {2 * FULL, 0xFFFFFF00u, 1000, {1000, 1000}},  // across the wrap of the count
      {FULL, 5000, 16, {16}},
      {FULL, 5000, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dataLength << " bytes, step " << c.step);
    TransferRig rig;
    rig.files.Add(u"speed.img", PatternBytes(c.dataLength));
    rig.SetPartition(0, c.dataLength, 0, u"speed.img");
    rig.clock.now = c.start;
    rig.clock.step = c.step;
    std::vector<uint32_t> blocks;
    // Takes off at most what is left, so the unsigned count ends at exactly 0; FULL + 1 gives FULL
    // and 1.
    for (uint32_t left = c.dataLength; left > 0; left -= std::min(left, FULL)) {
      blocks.push_back(std::min(left, FULL));
    }
    PartitionPhone phone(rig.live, blocks, {}, false);
    ASSERT_TRUE(StartReader(*rig.live.link));
    EXPECT_TRUE(SendPartition(rig.session, 0));
    std::vector<uint32_t> elapsed;
    for (const BlockProgress& progress : rig.frontEnd.blocks) elapsed.push_back(progress.elapsedMs);
    EXPECT_EQ(c.elapsed, elapsed);
  }
}

TEST(PartitionTransfer, RefusedBlocksRecordTheirStatusText) {
  struct Plan {
    const char* name;
    uint32_t dataLength;
    std::vector<uint32_t> blocks;
    std::vector<uint32_t> statuses;
    bool partial;
  };
  for (const BlockStatusWords& c : BLOCK_STATUS_WORDS) {
    // Status 1 accepts a block, which lets the second plan get past its full block to the refused
    // one. The first plan has data for a second block, so going on after the refusal would be
    // noticed.
    const Plan plans[] = {
        {"first full block", 2 * FULL, {FULL, FULL}, {c.status}, false},
        {"partial block after a full one", FULL + 9, {FULL, 9}, {1, c.status}, true},
        {"only a partial block", 100, {100}, {c.status}, true},
    };
    for (const Plan& plan : plans) {
      SCOPED_TRACE(::testing::Message() << "status " << c.status << ", " << plan.name);
      TransferRig rig;
      rig.files.Add(u"refused.img", PatternBytes(2 * FULL));
      rig.SetPartition(0, plan.dataLength, 0, u"refused.img");
      PartitionPhone phone(rig.live, plan.blocks, plan.statuses, false);
      ASSERT_TRUE(StartReader(*rig.live.link));
      EXPECT_FALSE(SendPartition(rig.session, 0));
      // Nothing more is sent after the refusal.
      EXPECT_EQ(std::vector<std::string>{}, phone.faults());
      const std::vector<LoggedFailure> failures = TakeFailures(rig.live.log);
      ASSERT_EQ(1u, failures.size());
      // The same status has one text for full blocks and another for partial ones, and the plan
      // says which is due.
      EXPECT_EQ(plan.partial ? c.partial : c.full, failures[0].description);
      EXPECT_EQ("engine/partition_transfer.cpp", failures[0].sourceFile);
      // Only the blocks before the refused one count as sent.
      EXPECT_EQ(plan.partial && plan.blocks.size() > 1 ? 1u : 0u, rig.frontEnd.blocks.size());
      EXPECT_EQ(rig.files.opens, rig.files.closes);
    }
  }
}

// Each way a partition can fail, with the chain of records it leaves. The
// phone's answers are in the ring from the start and the link has no reader:
// a wait that finds the ring used up fails at once, as an expired one would.
TEST(PartitionTransfer, EveryFailureSiteRecordsItsOwnChain) {
  const std::string N = "NXT!";
  const std::string E1 = "EBK!" + Word(1);
  const std::string W = "wait marker fails";
  struct Case {
    const char* name;
    uint64_t fileSize;  // as the file reports it; 0: no such file
    uint32_t failingRead;
    bool cancelled;
    std::string answers;
    uint32_t failingWrite;
    bool result;
    std::vector<std::string> chain;
    size_t writes;
  };
  constexpr uint32_t LENGTH = FULL + 1;  // a full block and a partial block of 1 byte
  const Case cases[] = {
      {"data file missing", 0, 0, false, "", 0, false, {"open partition file failed"}, 0},
      {"data file shrank",
       FULL,
       0,
       false,
       "",
       0,
       false,
       {"size mismatch. file modified while program is running"},
       0},
      {"writing PRT! fails", LENGTH, 0, false, "", 1, false, {""}, 1},
      {"cancelled before the first block",
       LENGTH,
       0,
       true,
       "",
       0,
       false,
       {"Installation cancelled"},
       1},
      {"reading a full block fails", LENGTH, 1, false, "", 0, false, {"read part file failed"}, 1},
      {"NXT! for a full block missing", LENGTH, 0, false, "", 0, false, {W, ""}, 1},
      {"writing BLK! of a full block fails", LENGTH, 0, false, N, 2, false, {""}, 2},
      {"sending a full block fails", LENGTH, 0, false, N, 3, false, {""}, 3},
      {"EBK! for a full block missing", LENGTH, 0, false, N, 0, false, {W, ""}, 69},
      {"status of a full block cut short", LENGTH, 0, false, N + "EBK!\x01", 0, false, {""}, 69},
      {"full block refused",
       LENGTH,
       0,
       false,
       N + "EBK!" + Word(2),
       0,
       false,
       {"Partition CRC error"},
       69},
      {"reading the partial block fails",
       LENGTH,
       2,
       false,
       N + E1,
       0,
       false,
       {"read part file failed"},
       69},
      {"NXT! for the partial block missing", LENGTH, 0, false, N + E1, 0, false, {W, ""}, 69},
      {"writing BLK! of the partial block fails",
       LENGTH,
       0,
       false,
       N + E1 + N,
       70,
       false,
       {""},
       70},
      {"sending the partial block fails", LENGTH, 0, false, N + E1 + N, 71, false, {""}, 71},
      {"EBK! for the partial block missing", LENGTH, 0, false, N + E1 + N, 0, false, {W, ""}, 71},
      {"status of the partial block cut short",
       LENGTH,
       0,
       false,
       N + E1 + N + "EBK!",
       0,
       false,
       {""},
       71},
      {"partial block refused",
       LENGTH,
       0,
       false,
       N + E1 + N + "EBK!" + Word(2),
       0,
       false,
       {"Partition CRC error"},
       71},
      {"PFM! missing", LENGTH, 0, false, N + E1 + N + E1, 0, false, {W, ""}, 71},
      {"everything answered", LENGTH, 0, false, N + E1 + N + E1 + "PFM!", 0, true, {}, 71},
  };
  // A site: its line, and the block its cause names where full and partial
  // blocks share the exchange.
  std::set<std::pair<int32_t, std::string>> ownSites;
  size_t failingCases = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRig rig;
    if (c.fileSize != 0) {
      rig.files.Add(u"sites.img", PatternBytes(LENGTH));
      rig.files.images[u"sites.img"].reportedSize = c.fileSize;
    }
    rig.files.failingRead = c.failingRead;
    // The first open only looks for a sparse image's magic.
    rig.files.failingOpen = 2;
    if (c.cancelled) rig.frontEnd.cancelAfterBlocks = 0;
    rig.SetPartition(0, LENGTH, 0, u"sites.img");
    rig.live.phone.failingWrite = c.failingWrite;
    rig.live.link->ring.Put(reinterpret_cast<const uint8_t*>(c.answers.data()),
                            static_cast<uint32_t>(c.answers.size()));

    EXPECT_EQ(c.result, SendPartition(rig.session, 0));
    const std::vector<LoggedFailure> failures = TakeFailures(rig.live.log);
    std::vector<std::string> chain;
    for (const LoggedFailure& failure : failures) chain.push_back(failure.description);
    EXPECT_EQ(c.chain, chain);
    if (chain.size() == 2) {
      EXPECT_EQ("engine/device_link.cpp", failures[0].sourceFile);
    }
    if (!failures.empty()) {
      EXPECT_EQ("engine/partition_transfer.cpp", failures.back().sourceFile);
      ownSites.insert({failures.back().line, failures.back().cause});
      EXPECT_NE("", failures.back().cause);
      ++failingCases;
    }
    EXPECT_EQ(c.writes, rig.live.phone.Writes().size());
    EXPECT_EQ(rig.files.opens, rig.files.closes);
  }
  // Every case above fails at a site of its own, and says which.
  EXPECT_EQ(failingCases, ownSites.size());
}

// The system's threads and signals, but every wait on the block reader's
// request signal (its thread's) or on its done signal (the worker's) fails,
// as the case asks. Signals are counted open until closed; threadWaited and
// workerWaited tell when a wait on either has begun.
class FailingWaitThreads final : public LinkThreads {
 public:
  FailingWaitThreads(bool threadWaitFails, bool workerWaitFails)
      : fails_{threadWaitFails, workerWaitFails} {}
  WakeSignal* CreateSignal() override {
    WakeSignal* real = system_.CreateSignal();
    if (real == nullptr) return nullptr;
    // The reader makes its request signal first, then its done signal.
    const bool done = signals_.size() % 2 == 1;
    signals_.emplace_back(*real, fails_[done ? 1 : 0], done ? &workerWaited : &threadWaited);
    ++open;
    return &signals_.back();
  }
  void CloseSignal(WakeSignal* signal) override {
    system_.CloseSignal(&static_cast<Signal*>(signal)->real);
    --open;
  }
  JoinableThread* StartThread(ThreadBody& body) override { return system_.StartThread(body); }
  int open = 0;
  std::atomic<bool> threadWaited{false};
  std::atomic<bool> workerWaited{false};

 private:
  struct Signal final : public WakeSignal {
    Signal(WakeSignal& realSignal, bool waitFails, std::atomic<bool>* waitSeen)
        : real(realSignal), fails(waitFails), seen(waitSeen) {}
    void Set() override { real.Set(); }
    WaitOutcome Wait(uint32_t limitMs) override {
      seen->store(true);
      return fails ? WaitOutcome::FAILED : real.Wait(limitMs);
    }
    WakeSignal& real;
    const bool fails;
    std::atomic<bool>* const seen;
  };
  SystemLinkThreads system_;
  const bool fails_[2];
  std::deque<Signal> signals_;
};

// A failed wait on either side of the read ahead ends that block's read with a
// record at once, instead of being tried again for good; the thread is joined
// and its signals closed all the same.
TEST(PartitionTransfer, AFailedWaitForTheReadAheadEndsTheRead) {
  struct Case {
    const char* name;
    bool threadWaitFails;
    bool workerWaitFails;
    const char* cause;
  };
  const Case cases[] = {
      {"the worker's wait fails", false, true,
       "the wait for the thread that reads the next block failed"},
      {"the thread's own wait fails", true, false,
       "the thread that reads the next block has ended: its own wait failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingWaitThreads threads(c.threadWaitFails, c.workerWaitFails);
    {
      TransferRig rig(&threads);
      ASSERT_TRUE(rig.prepared);
      rig.files.Add(u"ahead.img", PatternBytes(2 * FULL, 9));
      rig.SetPartition(0, 2 * FULL, 0, u"ahead.img");
      // Block 2 is handed over only after the thread's first wait, so that a
      // thread that has ended already must be told apart from one that reads.
      // A read that is done by its turn is taken without a wait: block 2's
      // lasts until the worker waits for it.
      rig.files.onRead = [&](uint32_t read) {
        std::atomic<bool>& waited = read == 1 ? threads.threadWaited : threads.workerWaited;
        while (!waited.load()) std::this_thread::yield();
        if (read == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      };
      PartitionPhone phone(rig.live, {FULL, FULL}, {}, false);
      ASSERT_TRUE(StartReader(*rig.live.link));

      EXPECT_FALSE(SendPartition(rig.session, 0));
      const std::vector<LoggedFailure> failures = TakeFailures(rig.live.log);
      ASSERT_EQ(2u, failures.size());
      EXPECT_EQ("engine/block_reader.cpp", failures[0].sourceFile);
      EXPECT_EQ(c.cause, failures[0].cause);
      EXPECT_EQ("read part file failed", failures[1].description);
      EXPECT_EQ("reading block 2 of system from ahead.img", failures[1].cause);
      // Block 1 went whole, block 2 not at all.
      EXPECT_EQ(FULL, phone.received().size());
      EXPECT_EQ(1u, rig.frontEnd.blocks.size());
      EXPECT_EQ(rig.files.opens, rig.files.closes);
    }
    EXPECT_EQ(0, threads.open);
  }
}

// Asked between two exchanges, a cancellation stops the partition before the
// next block; the blocks before it were sent whole.
TEST(PartitionTransfer, CancellationStopsBetweenBlocks) {
  TransferRig rig;
  rig.files.Add(u"cancel.img", PatternBytes(3 * FULL));
  rig.SetPartition(0, 3 * FULL, 0, u"cancel.img");
  rig.frontEnd.cancelAfterBlocks = 2;
  PartitionPhone phone(rig.live, {FULL, FULL, FULL}, {}, false);
  ASSERT_TRUE(StartReader(*rig.live.link));
  EXPECT_FALSE(SendPartition(rig.session, 0));
  EXPECT_EQ(std::vector<std::string>{"Installation cancelled"}, TakeDescriptions(rig.live.log));
  EXPECT_EQ(2u, rig.frontEnd.blocks.size());
  // Only whole blocks have arrived, and no BLK! for the third, which the phone would have recorded
  // as a fault.
  EXPECT_EQ(2 * FULL, phone.received().size());
  EXPECT_EQ(std::vector<std::string>{}, phone.faults());
  // The third block was read ahead and dropped, its read finished before the
  // file closed.
  EXPECT_EQ(3u, rig.files.reads);
  EXPECT_EQ(rig.files.opens, rig.files.closes);
}

// The next block is read while this one goes out: the phone gives its verdict
// on block 1 only once the read of block 2 has begun, which an engine that
// read it only afterwards would make it wait for in vain.
TEST(PartitionTransfer, ReadsTheNextBlockWhileThisOneGoesOut) {
  TransferRig rig;
  const std::vector<uint8_t> image = PatternBytes(2 * FULL, 5);
  rig.files.Add(u"ahead.img", image);
  rig.SetPartition(0, 2 * FULL, 0, u"ahead.img");
  std::mutex lock;
  std::condition_variable changed;
  uint32_t readsBegun = 0;
  // The test's write handler waits for this count, so it is changed under the lock and announced,
  // and a read on another thread is seen.
  rig.files.onRead = [&](uint32_t read) {
    std::lock_guard<std::mutex> hold(lock);
    readsBegun = read;
    changed.notify_all();
  };
  PartitionPhone phone(rig.live, {FULL, FULL}, {}, false);
  // Keeps the model's own handler, so that the wrapper below can hold an answer back and then let
  // the model give it.
  const std::function<void(const std::string&)> answer = rig.live.phone.onWrite;
  size_t written = 0;
  bool secondReadBegun = false;
  rig.live.phone.onWrite = [&](const std::string& bytes) {
    written += bytes.size();
    // "PRT!", "BLK!", then the last byte of block 1 with its checksum.
    if (written == 8 + FULL + 4) {
      // The wait checks its condition first, so a read that began earlier is not missed. After
      // five seconds without one it gives up and returns false, and the test fails instead of
      // hanging.
      std::unique_lock<std::mutex> hold(lock);
      secondReadBegun =
          changed.wait_for(hold, std::chrono::seconds(5), [&] { return readsBegun >= 2; });
    }
    answer(bytes);
  };
  ASSERT_TRUE(StartReader(*rig.live.link));
  EXPECT_TRUE(SendPartition(rig.session, 0));
  EXPECT_TRUE(secondReadBegun);
  EXPECT_EQ(std::vector<std::string>{}, phone.faults());
  EXPECT_TRUE(phone.received() == std::string(image.begin(), image.end()));
}

// Reads ahead that end before their block's turn and after it, mixed: each
// block goes out only once its own read is whole, whichever way it ended.
TEST(PartitionTransfer, EachBlockWaitsForItsOwnReadAhead) {
  TransferRig rig;
  const std::vector<uint8_t> image = PatternBytes(4 * FULL, 3);
  rig.files.Add(u"mixed.img", image);
  rig.SetPartition(0, 4 * FULL, 0, u"mixed.img");
  // Read 2 is done long before its turn; reads 3 and 4 are still going on.
  rig.files.onRead = [](uint32_t read) {
    if (read >= 3) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  };
  PartitionPhone phone(rig.live, {FULL, FULL, FULL, FULL}, {}, false);
  ASSERT_TRUE(StartReader(*rig.live.link));
  EXPECT_TRUE(SendPartition(rig.session, 0));
  EXPECT_EQ(std::vector<std::string>{}, TakeDescriptions(rig.live.log));
  EXPECT_EQ(std::vector<std::string>{}, phone.faults());
  EXPECT_TRUE(phone.received() == std::string(image.begin(), image.end()));
}

TEST(PartitionTransfer, NothingToSendAndIndexBeyondTheTable) {
  TransferRig rig;
  rig.SetPartition(0, 0, 0, u"no-such-file.img");
  rig.files.Add(u"second.img", PatternBytes(100));
  rig.SetPartition(1, 100, 0, u"second.img");
  // Without data there is nothing to do: the call succeeds without opening the file, which does
  // not exist, or writing PRT!.
  EXPECT_TRUE(SendPartition(rig.session, 0));
  // The table has two entries, so 2 is the first index outside it. Such a call returns false but
  // leaves no record in the log.
  EXPECT_FALSE(SendPartition(rig.session, 2));
  // With an empty table even index 0 lies outside, although its entry is still filled in, so the
  // count decides and not the entry.
  rig.table.count = 0;
  EXPECT_FALSE(SendPartition(rig.session, 0));
  EXPECT_FALSE(SendPartition(rig.session, 0xFFFFFFFFu));
  EXPECT_EQ(0u, rig.live.phone.Writes().size());
  EXPECT_EQ(0, rig.files.opens);
  EXPECT_EQ(0u, rig.live.log.count);
}

}  // namespace
