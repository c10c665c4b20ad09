// A whole installation natively against the virtual phone on its
// pseudo-terminal, the port path being the phone's link in a stand-in prefix.
//
//   native_install_bench engine PHONE_PROGRAM SINK_PROGRAM PACKAGE_FOLDER WORK_FOLDER
//     The engine's RunInstallSequence in this process with the POSIX services
//     and TermiosSerialTransport, timed at the transport, the data file and
//     the front end: each block's time split into the link waiting for the
//     host (from the verdict before to "BLK!": taking the block read ahead,
//     NXT!, the front end), streaming it, the answer reaching the reader thread
//     and the engine taking the verdict; the file reads, which run meanwhile on
//     the thread that reads ahead, timed on their own. After each block, while the phone waits for
//     the next, one ceiling block goes to bench-pty-sink on a link of its own (a 528 KiB block, a
//     4-byte question and its answer): the ceiling and the installation take turns block by block,
//     so that a change of load on the machine touches both alike; the ceiling's time is left out of
//     the installation's.
//
//   native_install_bench flash FLASH_PROGRAM PHONE_PROGRAM PACKAGE_FOLDER WORK_FOLDER
//     The real orlix-flash --yes --json --port PATH, its JSON events timed as
//     they arrive.
//
// The data phase runs from the start of the first block to the verdict of the
// last: in this process from the return of the first "PRT!" write (the engine
// then reads the first block) to the front end's report of the last block;
// for orlix-flash from the first block event's arrival less its elapsedMs to
// the last block event's arrival. Partition changes are inside it. Prints one
// "figure NAME VALUE" line per figure after a readable table.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/boot_tool.h"
#include "engine/checksum.h"
#include "engine/install_worker.h"
#include "engine/protocol.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/data_file_posix.h"
#include "platform/posix/layout_files_posix.h"
#include "platform/posix/link_threads_posix.h"
#include "platform/posix/termios_serial_transport.h"
#include "tests/bench/native_bench_support.h"
#include "tests/bench/sink_link.h"
#include "tests/support/session_fakes.h"
#include "tools/virtual-phone/phone_checksum.h"

namespace {

constexpr int PORT_NUMBER = 0;
constexpr int SINK_PORT_NUMBER = 6;
constexpr double READY_LIMIT_SECONDS = 20;
constexpr double RUN_LIMIT_SECONDS = 600;
constexpr uint32_t MAX_BLOCKS = 8192;
constexpr uint32_t CHECKSUM_ROUNDS = 50;

struct Phone {
  pid_t process = 0;
  std::string port;
  std::string summary;
};

// No output folder: the phone checks every block's checksum and writes nothing.
bool StartPhone(const std::string& program, const std::string& work, const std::string& name,
                Phone& phone) {
  const std::string prefix = PortPrefix(work);
  const std::string ready = work + "/" + name + ".ready";
  phone.summary = work + "/" + name + "-summary.json";
  phone.port = PortPath(prefix, PORT_NUMBER);
  unlink(ready.c_str());
  unlink(phone.summary.c_str());
  if (!prefix.empty()) {
    phone.process =
        StartProgram(program,
                     {"--serial", std::to_string(PORT_NUMBER), "--prefix", prefix, "--summary",
                      phone.summary, "--ready-file", ready, "--timeout", "900"},
                     work + "/" + name + ".log");
  }
  if (phone.process == 0 || !WaitForFile(ready, READY_LIMIT_SECONDS)) {
    std::fprintf(stderr, "native_install_bench: the virtual phone did not start\n");
    return false;
  }
  return true;
}

bool PhoneCompleted(Phone& phone) {
  const int exit = WaitForExit(phone.process, 60);
  if (exit != 0 || ReadText(phone.summary).find("\"result\":\"completed\"") == std::string::npos) {
    std::fprintf(stderr, "native_install_bench: the phone did not see a completed installation\n");
    return false;
  }
  return true;
}

// One block as seen from the engine's side of the link.
struct BlockTimes {
  double header;      // "BLK!" about to be written
  double payloadEnd;  // the block's last byte written
  double answerRead;  // the reader's Read returned with the answer
  double verdict;     // the front end heard of the accepted block
  double resume;      // the engine went on: after the ceiling block paired with it
  uint32_t partition;
  uint32_t bytes;
  uint32_t elapsedMs;  // as the engine measured it
};

// The real transport, with the times the blocks need. The payload is every
// write that is not a marker; the phone sends nothing while a block arrives,
// so the last arrival after a block's payload is its answer.
class TimedTransport final : public Transport {
 public:
  explicit TimedTransport(Transport& inner) : inner_(inner) {}
  bool Open() override { return inner_.Open(); }
  bool SetLineState(uint16_t state) override { return inner_.SetLineState(state); }
  void Close() override { inner_.Close(); }
  void Cancel() override { inner_.Cancel(); }
  std::string ProblemText() override { return inner_.ProblemText(); }

  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override {
    const bool ok = inner_.Read(buffer, length, received);
    if (ok && received > 0) lastArrival.store(Seconds(), std::memory_order_release);
    return ok;
  }

  bool Write(const uint8_t* buffer, uint32_t length) override {
    const bool header = IsMarker(buffer, length, MARKER_BLOCK);
    const bool partition = IsMarker(buffer, length, MARKER_PARTITION);
    if (header) headerAt = Seconds();
    const bool ok = inner_.Write(buffer, length);
    const double end = Seconds();
    if (partition && firstPartitionAt == 0) firstPartitionAt = end;
    if (!header && !partition) payloadEnd = end;
    return ok;
  }

  double headerAt = 0;
  double payloadEnd = 0;
  double firstPartitionAt = 0;
  std::atomic<double> lastArrival{0};

 private:
  static bool IsMarker(const uint8_t* bytes, uint32_t length, const Marker& marker) {
    return length == Marker::LENGTH && std::memcmp(bytes, marker.begin(), Marker::LENGTH) == 0;
  }
  Transport& inner_;
};

// The real data file, with the time of every full block's read; the reads
// come one after another, on whichever thread, and are looked at only once
// the installation has ended.
class TimedDataFile final : public DataFile {
 public:
  explicit TimedDataFile(DataFile& inner) : inner_(inner) {}
  bool Open(const Utf16* path) override { return inner_.Open(path); }
  bool Size(uint64_t& size) override { return inner_.Size(size); }
  bool Read(uint8_t* buffer, uint32_t length) override {
    const double start = Seconds();
    const bool ok = inner_.Read(buffer, length);
    if (length == BLOCK_SIZE && fullReads < MAX_BLOCKS)
      fullReadSeconds[fullReads++] = Seconds() - start;
    return ok;
  }
  void Close() override { inner_.Close(); }

  double fullReadSeconds[MAX_BLOCKS];
  uint32_t fullReads = 0;

 private:
  DataFile& inner_;
};

class BenchFrontEnd final : public FrontEnd {
 public:
  explicit BenchFrontEnd(TimedTransport& transport) : transport_(transport) {}
  void LayoutLoaded(bool) override {}
  void Connected(bool success) override { connectedAt = success ? Seconds() : 0; }
  void Finished(bool success) override { finishedOk = success; }
  bool WaitForConnectStage() override { return true; }
  bool WaitForProgressStage() override { return true; }
  bool Cancelled() override { return false; }
  void TransportOpened(uint32_t, const std::string&) override {}
  // After each block, while the phone waits for the next, one ceiling block
  // to the sink: the two take turns block by block, and the time of the
  // ceiling's is left out of the installation's.
  void BlockSent(const BlockProgress& progress) override {
    const double now = Seconds();
    if (count >= MAX_BLOCKS) return;
    BlockTimes& times = blocks[count++];
    times = {transport_.headerAt,
             transport_.payloadEnd,
             transport_.lastArrival.load(std::memory_order_acquire),
             now,
             now,
             progress.partition,
             progress.blockBytes,
             progress.elapsedMs};
    bytesDone = progress.bytesDone;
    if (ceilingLink == nullptr) return;
    ceilingOk = ceilingOk && CeilingBlock(*ceilingLink, *ceilingPort, ceilingBuffer);
    times.resume = Seconds();
    ceilingSeconds[ceilingCount++] = times.resume - now;
  }
  void PartitionSent(uint32_t) override {}

  BlockTimes blocks[MAX_BLOCKS];
  uint32_t count = 0;
  uint64_t bytesDone = 0;
  double connectedAt = 0;
  bool finishedOk = false;
  DeviceLink* ceilingLink = nullptr;  // the sink's; no ceiling blocks without it
  TermiosSerialTransport* ceilingPort = nullptr;
  const uint8_t* ceilingBuffer = nullptr;
  double ceilingSeconds[MAX_BLOCKS];
  uint32_t ceilingCount = 0;
  bool ceilingOk = true;

 private:
  TimedTransport& transport_;
};

int RunEngine(const std::string& phoneProgram, const std::string& sinkProgram,
              const std::string& package, const std::string& work) {
  // The sink first, its link open and answering, then the phone.
  static PosixLinkThreads threads;
  static PosixClock clock;
  static ErrorLog ceilingLog{};
  static uint8_t ceilingBuffer[CEILING_BLOCK_BYTES];
  static TermiosSerialTransport sinkPort(PortPath(PortPrefix(work), SINK_PORT_NUMBER));
  const pid_t sinkProcess = StartSink(sinkProgram, work, SINK_PORT_NUMBER);
  DeviceLink* sinkLink = CreateDeviceLink(ceilingLog, threads, clock);
  if (sinkProcess == 0 || sinkLink == nullptr || !sinkPort.Open() || !PingDirect(sinkPort)) {
    std::fprintf(stderr, "native_install_bench: the sink does not answer\n");
    return 1;
  }
  sinkLink->transport = &sinkPort;
  FillBulk(ceilingBuffer, sizeof ceilingBuffer);
  Phone phone;
  if (!StartPhone(phoneProgram, work, "native-engine-phone", phone)) return 1;
  if (chdir(package.c_str()) != 0) return 1;
  static PosixLayoutFiles layoutFiles;
  static PosixDataFile posixDataFile;
  static TimedDataFile dataFile(posixDataFile);
  // The phone is switched by hand, as orlix-flash without --boot-tool.
  static RecordingBootTool bootTool;
  static TermiosSerialTransport serial(phone.port);
  static TimedTransport timed(serial);
  static OneTransportSource transports(&timed);
  static BenchFrontEnd frontEnd(timed);
  static PartitionTable table{};
  static ErrorLog log{};
  static InstallSession session(
      InstallSystem{&layoutFiles, &dataFile, &threads, &clock, &bootTool, &transports}, frontEnd,
      table, log);
  session.settings.layoutDelayMs = 0;
  frontEnd.ceilingLink = sinkLink;
  frontEnd.ceilingPort = &sinkPort;
  frontEnd.ceilingBuffer = ceilingBuffer;
  const double start = Seconds();
  const bool ok = RunInstallSequence(session);
  const double end = Seconds();
  if (!ok || !frontEnd.finishedOk || frontEnd.count == 0) {
    std::fprintf(stderr, "native_install_bench: the installation failed:\n");
    for (uint32_t i = log.count; i > 0; --i) {
      const ErrorRecord& record = log.records[i - 1];
      std::fprintf(stderr, "  %s\n", record.description.c_str());
    }
    return 1;
  }
  const int sinkExit = EndSink(sinkPort, sinkProcess);
  if (!frontEnd.ceilingOk || sinkExit != 0) {
    std::fprintf(stderr, "native_install_bench: the ceiling blocks failed (sink %d)\n", sinkExit);
    return 1;
  }
  // The sequence has stopped and joined the reader.
  if (!PhoneCompleted(phone)) return 1;

  const BlockTimes* blocks = frontEnd.blocks;
  const uint32_t count = frontEnd.count;
  const double dataStart = timed.firstPartitionAt;
  double dataSeconds = 0;
  for (uint32_t i = 0; i < count; ++i) {
    dataSeconds += blocks[i].verdict - (i == 0 ? dataStart : blocks[i - 1].resume);
  }
  const double data = double(frontEnd.bytesDone);
  double ceilingSum = 0;
  for (uint32_t i = 0; i < frontEnd.ceilingCount; ++i) ceilingSum += frontEnd.ceilingSeconds[i];
  const double ceiling = double(frontEnd.ceilingCount) * BLOCK_SIZE / ceilingSum;
  const double ceilingMedian = Median(frontEnd.ceilingSeconds, frontEnd.ceilingCount);

  // Every block, from the verdict before it (the data phase's start for the
  // first) to its own: the parts add up to the data phase. "Full" blocks are
  // the 528 KiB blocks after another of the same partition, which is what the
  // ceiling sends.
  enum { HOST_WAIT, STREAMING, ANSWER, WAKE, WHOLE, PARTS };
  static const char* const LABELS[PARTS] = {
      "the link waits for the host: verdict before to BLK!",
      "streaming it: BLK!, then 540676 bytes in 8 KiB writes",
      "last byte written until the answer's Read returns",
      "that Read until the engine holds the verdict",
      "the block, from the verdict before",
  };
  static const char* const NAMES[PARTS] = {"host_wait", "streaming", "answer", "wake", "block"};
  std::vector<double> all[PARTS];
  std::vector<double> full[PARTS];
  double engineMsSum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const BlockTimes& b = blocks[i];
    const double previous = i == 0 ? dataStart : blocks[i - 1].resume;
    const double parts[PARTS] = {b.header - previous, b.payloadEnd - b.header,
                                 b.answerRead - b.payloadEnd, b.verdict - b.answerRead,
                                 b.verdict - previous};
    const bool isFull = i > 0 && b.bytes == BLOCK_SIZE && blocks[i - 1].partition == b.partition;
    for (int k = 0; k < PARTS; ++k) {
      all[k].push_back(parts[k]);
      if (isFull) full[k].push_back(parts[k]);
    }
    engineMsSum += b.elapsedMs;
  }
  const uint32_t fullCount = static_cast<uint32_t>(full[WHOLE].size());

  std::printf("engine installation of %.1f MB in %u blocks (%u full 528 KiB blocks)\n", data / 1e6,
              count, fullCount);
  std::printf("%-60s %8.3f s\n", "whole: RunInstallSequence, less the ceiling blocks",
              end - start - ceilingSum);
  std::printf("%-60s %8.3f s\n", "  start to connected (open, STR!, DID!)",
              frontEnd.connectedAt - start);
  std::printf("%-60s %8.3f s\n", "  connected to the first PRT! (layout, CFN!)",
              dataStart - frontEnd.connectedAt);
  std::printf("%-60s %8.3f s  (%.2f MB/s)\n", "  data phase: first block's start to last verdict",
              dataSeconds, data / dataSeconds / 1e6);
  std::printf("%-60s %8.3f s  (%.2f MB/s, %.2f x)\n", "  ceiling blocks taking turns with it",
              ceilingSum, ceiling / 1e6, data / dataSeconds / ceiling);
  std::printf("%-60s %8.3f s\n", "  last verdict to the end (EOF!, reader stop)",
              end - blocks[count - 1].resume);
  std::printf("%-60s %8.3f s  (sum of the engine's elapsedMs)\n",
              "  blocks as the engine timed them", engineMsSum / 1e3);
  std::printf("where the data phase goes, ms per block %25s mean of all  median of full\n", "");
  Figure("native_install_data_bytes", data);
  Figure("native_install_data_seconds", dataSeconds);
  Figure("native_install_whole_seconds", end - start - ceilingSum);
  Figure("native_paired_ceiling_bytes_per_second", ceiling);
  Figure("native_paired_ceiling_block_seconds", ceilingMedian);
  Figure("native_install_blocks", count);
  for (int k = 0; k < PARTS; ++k) {
    double sum = 0;
    for (double v : all[k]) sum += v;
    const double median = Median(full[k].data(), fullCount);
    std::printf("  %-62s %8.3f %8.3f\n", LABELS[k], sum / count * 1e3, median * 1e3);
    const std::string name = std::string("native_install_") + NAMES[k];
    Figure((name + "_seconds").c_str(), median);
    Figure((name + "_mean_seconds").c_str(), sum / count);
  }
  const double readMedian = Median(dataFile.fullReadSeconds, dataFile.fullReads);
  std::printf("  %-62s %8s %8.3f\n", "reading a full block from the file, read ahead meanwhile",
              "-", readMedian * 1e3);
  Figure("native_install_file_read_seconds", readMedian);

  // The checksums of a block on this host: the engine's before each block, the
  // phone's over each block as it arrives.
  static uint8_t block[BLOCK_SIZE];
  for (uint32_t i = 0; i < BLOCK_SIZE; ++i) block[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  double engineChecksum[CHECKSUM_ROUNDS];
  double phoneChecksum[CHECKSUM_ROUNDS];
  volatile uint32_t sink = 0;
  for (uint32_t r = 0; r < CHECKSUM_ROUNDS; ++r) {
    double at = Seconds();
    sink = sink + Checksum32(block, BLOCK_SIZE);
    engineChecksum[r] = Seconds() - at;
    at = Seconds();
    sink = sink + PhoneChecksum(block, BLOCK_SIZE);
    phoneChecksum[r] = Seconds() - at;
  }
  const double engineChecksumMedian = Median(engineChecksum, CHECKSUM_ROUNDS);
  const double phoneChecksumMedian = Median(phoneChecksum, CHECKSUM_ROUNDS);
  std::printf("%-64s %8.3f ms\n", "one block's Checksum32 (engine) on this host",
              engineChecksumMedian * 1e3);
  std::printf("%-64s %8.3f ms\n", "one block's checksum by the virtual phone on this host",
              phoneChecksumMedian * 1e3);
  Figure("native_engine_checksum_seconds", engineChecksumMedian);
  Figure("native_phone_checksum_seconds", phoneChecksumMedian);
  return 0;
}

int RunFlash(const std::string& flashProgram, const std::string& phoneProgram,
             const std::string& package, const std::string& work) {
  Phone phone;
  if (!StartPhone(phoneProgram, work, "native-flash-phone", phone)) return 1;
  int events[2];
  if (pipe(events) != 0) return 1;
  const double start = Seconds();
  const pid_t flash = StartProgram(flashProgram, {"--yes", "--json", "--port", phone.port, package},
                                   work + "/native-flash.log", events[1]);
  close(events[1]);
  if (flash == 0) {
    std::fprintf(stderr, "native_install_bench: orlix-flash does not start\n");
    return 1;
  }
  const std::vector<BlockEvent> blocks = ReadBlockEvents(events[0]);
  close(events[0]);
  const double end = Seconds();
  const int exit = WaitForExit(flash, RUN_LIMIT_SECONDS);
  if (exit != 0 || blocks.empty()) {
    std::fprintf(stderr, "native_install_bench: orlix-flash ended with %d (see %s)\n", exit,
                 (work + "/native-flash.log").c_str());
    return 1;
  }
  if (!PhoneCompleted(phone)) return 1;
  const double bytesDone = blocks.back().bytesDone;
  const double dataSeconds = blocks.back().at - (blocks.front().at - blocks.front().elapsedSeconds);
  std::vector<double> gaps;
  for (size_t i = 1; i < blocks.size(); ++i) {
    if (blocks[i].bytes == BLOCK_SIZE && blocks[i - 1].bytes == BLOCK_SIZE) {
      gaps.push_back(blocks[i].at - blocks[i - 1].at);
    }
  }
  const double gapMedian = Median(gaps.data(), static_cast<uint32_t>(gaps.size()));
  std::printf("orlix-flash installation of %.1f MB in %zu block events\n", bytesDone / 1e6,
              blocks.size());
  std::printf("%-60s %8.3f s\n", "whole: start to end of its output", end - start);
  std::printf("%-60s %8.3f s  (%.2f MB/s)\n", "  data phase: first block's start to last verdict",
              dataSeconds, bytesDone / dataSeconds / 1e6);
  std::printf("%-60s %8.3f ms\n", "time between two full 528 KiB block events, median",
              gapMedian * 1e3);
  Figure("native_flash_data_bytes", bytesDone);
  Figure("native_flash_data_seconds", dataSeconds);
  Figure("native_flash_whole_seconds", end - start);
  Figure("native_flash_block_seconds_median", gapMedian);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "engine" && argc == 6) return RunEngine(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "flash" && argc == 6) return RunFlash(argv[2], argv[3], argv[4], argv[5]);
  std::fprintf(stderr,
               "usage: native_install_bench engine PHONE_PROGRAM SINK_PROGRAM PACKAGE_FOLDER "
               "WORK_FOLDER\n"
               "       native_install_bench flash FLASH_PROGRAM PHONE_PROGRAM PACKAGE_FOLDER "
               "WORK_FOLDER\n");
  return 2;
}
