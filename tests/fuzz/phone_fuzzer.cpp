// Runs the whole install sequence in process against a phone whose every
// answer comes from the input, on a package in memory, and checks what the
// engine promises whatever the phone says: it returns, every failure is
// recorded, the front end hears of the outcome in order, the PC's writes are
// the installation's own steps, and no bounded wait takes longer than its
// limit.
//
// Input: byte 0 chooses the package (bits 0-6, modulo the number of packages)
// and the clock's start (bit 7: shortly before its count wraps around). Then
// come the phone's reactions: the first to the reader's first read, before the
// PC has written anything, then one to each write of the PC in turn. A
// reaction is a list of events, each a tag byte:
//   0x00-0x3F  a read of (tag + 1) bytes, which follow the tag
//   0x40-0x7F  an empty read that arrives (tag - 0x40) * 250 ms of scripted
//              time after the read before it; the reads after it follow it
//   0x80-0xBF  end of the reaction: silence until the next write; the
//              (tag - 0x80) writes after that one pass without a reaction too
//   0xC0-0xDF  end of the reaction: the phone hangs up (Read fails)
//   0xE0-0xFF  end of the reaction: the write it answers fails (the first
//              reaction answers no write; this only ends it)
// When the input is used up, the phone hangs up; a line that has hung up fails
// every later write. A wait that nothing can end before the PC writes again
// times out at once, its limit passing in scripted time. Only the layout's
// verdict ("CFN!") is awaited without a limit: a phone silent there hangs up.
// Any other wait that could never end aborts, as a hang of the engine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/checksum.h"
#include "engine/device_link.h"
#include "engine/install_worker.h"
#include "engine/layout_block.h"
#include "engine/protocol.h"
#include "platform/posix/link_threads_posix.h"
#include "tests/fuzz/scripted_phone.h"
#include "tests/support/error_log_reading.h"
#include "tests/support/fake_data_file.h"
#include "tests/support/fake_layout_files.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/session_fakes.h"

namespace {

constexpr uint32_t CLOCK_START_MS = 1000;
constexpr uint32_t CLOCK_NEAR_WRAP_MS = 0xFFFFF000;
// "S", "T", "R", "!", "CFG!", then the layout block.
constexpr size_t LAYOUT_WRITE = 5;

struct ImagePlan {
  const char* file;
  uint32_t bytes;
};

struct PackagePlan {
  const char* config;
  std::vector<ImagePlan> images;
};

// The seeds' recordings were made with the same packages
// (tests/fuzz/record-phone-seeds.py).
const PackagePlan PLANS[] = {
    // A partition without data, a full block with a short tail, a tail alone.
    {"misc raw 1m\nboot raw 1m boot.img\nlogo raw|nospr 64k logo.img\n",
     {{"boot.img", BLOCK_SIZE + 100}, {"logo.img", 3000}}},
    // One full block and no tail.
    {"cache raw|nospr 1m cache.img\n", {{"cache.img", BLOCK_SIZE_NOSPR}}},
    // Nothing to send: the verdict is followed by the end at once.
    {"misc raw 1m\ndata ya|asize allsize\n", {}},
};

// A piece of the phone's words that a complete installation must have read,
// and how many bytes of any value it reads right after them.
struct Expected {
  std::string bytes;
  size_t anyAfter;
};

struct Package {
  std::string config;
  std::vector<ImagePlan> images;
  // Made once, since copying images costs more than a run: each Open reads
  // from the start again, and each run counts its opens anew.
  FakeDataFile dataFiles;
  std::vector<std::string> writes;  // of a complete installation
  std::vector<Expected> words;      // of the phone, in order
  uint32_t steps;                   // bounded waits of a complete installation
};

void Check(bool condition, const char* what) {
  if (!condition) FuzzFailure(what);
}

void AddLayoutFiles(const Package& package, FakeLayoutFiles& layoutFiles) {
  layoutFiles.config = package.config;
  for (const ImagePlan& image : package.images) layoutFiles.AddFile(image.file, image.bytes);
}

// What the PC sends and the phone must say in a complete installation of the
// package, the conversation the boot loader expects.
Package BuildPackage(const PackagePlan& plan, uint32_t seed) {
  Package package;
  package.config = plan.config;
  package.images = plan.images;
  for (const ImagePlan& image : plan.images) {
    package.dataFiles.Add(Widen(image.file), PatternBytes(image.bytes, seed++));
  }
  FakeLayoutFiles layoutFiles;
  AddLayoutFiles(package, layoutFiles);
  PartitionTable table{};
  ErrorLog log{};
  Check(LoadPartitionLayoutFrom(layoutFiles, table, log, nullptr), "a package does not load");
  LayoutBlock block;
  BuildLayoutBlock(table, block);

  package.writes = {"S", "T", "R", "!", "CFG!"};
  package.writes.emplace_back(reinterpret_cast<const char*>(&block), sizeof block);
  package.words = {{"RDY!", 0}, {"DID!", 4}, {"CFN!" + Word(LAYOUT_ACCEPTED), 0}};
  package.steps = 6;  // RDY!, DID!, its status, the verdict's status, EOF!, its status
  for (uint32_t index = 0; index < table.count; ++index) {
    const PartitionEntry& entry = table.entries[index];
    if (entry.dataLength == 0) continue;
    const std::vector<uint8_t>& image = package.dataFiles.images.at(entry.dataFile).bytes;
    const uint32_t blockSize =
        (entry.flags & PARTITION_FLAG_NOSPR) != 0 ? BLOCK_SIZE_NOSPR : BLOCK_SIZE;
    package.writes.push_back("PRT!");
    for (uint32_t offset = 0; offset < entry.dataLength; offset += blockSize) {
      const uint32_t length = std::min(blockSize, entry.dataLength - offset);
      const std::string data(image.begin() + offset, image.begin() + offset + length);
      const std::string message = Word(Checksum32Bytewise(data.data(), length)) + data;
      package.writes.push_back("BLK!");
      for (size_t piece = 0; piece < message.size(); piece += LINK_CHUNK_SIZE) {
        package.writes.push_back(message.substr(piece, LINK_CHUNK_SIZE));
      }
      package.words.push_back({"NXT!", 0});
      package.words.push_back({"EBK!" + Word(BLOCK_ACCEPTED), 0});
      package.steps += 3;  // NXT!, EBK!, its status
    }
    package.words.push_back({"PFM!", 0});
    package.steps += 1;
  }
  package.words.push_back({"EOF!" + Word(END_ACCEPTED), 0});
  return package;
}

std::vector<Package>& Packages() {
  static std::vector<Package> packages = [] {
    std::vector<Package> built;
    uint32_t seed = 1;
    for (const PackagePlan& plan : PLANS) built.push_back(BuildPackage(plan, seed += 10));
    return built;
  }();
  return packages;
}

// Whether the phone's bytes hold the first count pieces in order; the engine
// cannot have read what the phone never said.
bool SaidInOrder(const std::string& delivered, const std::vector<Expected>& words, size_t count) {
  size_t position = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t found = delivered.find(words[i].bytes, position);
    if (found == std::string::npos) return false;
    position = found + words[i].bytes.size() + words[i].anyAfter;
    if (position > delivered.size()) return false;
  }
  return true;
}

// The reader first: once its thread has returned it touches nothing of the
// link, which may then go with its buffers. The session that owned the link
// is left without one, so that its end does not free it again.
void ReleaseLink(DeviceLink*& link, ScriptedPhone& phone) {
  if (link == nullptr) return;
  phone.EndReader();
  delete link;
  link = nullptr;
}

const std::vector<std::string> REACHED = {"layout 1", "wait connect", "connected 1",
                                          "wait progress"};
const std::vector<std::string> FAILED = {"connected 0", "finished 0", "layout 0"};

std::vector<std::string> Events(size_t reached, const std::vector<std::string>& ending) {
  std::vector<std::string> events(REACHED.begin(), REACHED.begin() + reached);
  events.insert(events.end(), ending.begin(), ending.end());
  return events;
}

struct Tally {
  uint64_t runs = 0;
  uint64_t installed = 0;
  uint64_t timedOut = 0;
  uint64_t silentVerdicts = 0;
  ~Tally() {
    if (runs == 0) return;
    fprintf(stderr,
            "phone fuzzer: %llu runs, %llu installed, %llu ended by a timed-out wait, %llu by a "
            "phone silent at the layout's verdict\n",
            static_cast<unsigned long long>(runs), static_cast<unsigned long long>(installed),
            static_cast<unsigned long long>(timedOut),
            static_cast<unsigned long long>(silentVerdicts));
  }
};
Tally tally;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  std::vector<Package>& packages = Packages();
  Package& package = packages[(data[0] & 0x7F) % packages.size()];
  const uint32_t startMs = (data[0] & 0x80) != 0 ? CLOCK_NEAR_WRAP_MS : CLOCK_START_MS;

  package.dataFiles.opens = 0;
  package.dataFiles.closes = 0;
  FakeLayoutFiles layoutFiles;
  AddLayoutFiles(package, layoutFiles);
  ScriptedPhone phone(data + 1, size - 1, startMs, package.writes, LAYOUT_WRITE);
  RecordingBootTool bootTool;
  OneTransportSource transports(&phone);
  RecordingFrontEnd frontEnd;
  PartitionTable table{};
  ErrorLog log{};
  // The phone scripts the link's thread and time; the block read ahead
  // touches neither.
  static PosixLinkThreads blockThreads;
  InstallSession session(InstallSystem{&layoutFiles, &package.dataFiles, &phone, &phone, &bootTool,
                                       &transports, &blockThreads},
                         frontEnd, table, log);
  const bool installed = RunInstallSequence(session);
  ReleaseLink(session.link, phone);
  Check(phone.SignalsClosed(), "a signal was left open after its link was released");
  Check(package.dataFiles.opens == package.dataFiles.closes, "a data file was left open");

  const std::string delivered = phone.Delivered();
  if (installed) {
    Check(log.count == 0, "an installation succeeded with failures recorded");
    Check(frontEnd.events == Events(REACHED.size(), {"finished 1"}),
          "the front end heard of a success out of order");
    Check(phone.Writes() == package.writes.size(), "an installation succeeded unfinished");
    Check(SaidInOrder(delivered, package.words, package.words.size()),
          "an installation succeeded without the phone's every word");
  } else {
    Check(log.count > 0, "an installation failed without a record");
    const bool connected = frontEnd.events == Events(REACHED.size(), FAILED);
    Check(connected || frontEnd.events == Events(2, FAILED),
          "the front end heard of a failure out of order");
    Check(!connected || SaidInOrder(delivered, package.words, 2),
          "the phone counted as connected without RDY! and DID!");
  }
  const PhoneTimes times = phone.Times();
  Check(times.boundedWaits <= package.steps, "more bounded waits than the installation has steps");
  Check(times.waitedMs <= package.steps * LINK_WAIT_LIMIT_MS,
        "bounded waits took longer than the installation's steps allow");

  ++tally.runs;
  tally.installed += installed;
  tally.timedOut += times.timeouts;
  tally.silentVerdicts += times.silentVerdict;
  ClearErrorLog(log);
  return 0;
}
