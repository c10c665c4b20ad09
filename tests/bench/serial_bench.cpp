// The serial route under Wine, on a pseudo-terminal presented to the prefix.
//
//   serial_bench raw SINK_PROGRAM WORK_FOLDER MEGABYTES
//     The link's own speed, through SerialTransport against bench-pty-sink:
//     the raw throughput of awaited 8 KiB writes, the same with the reader
//     thread running, the round trip of a 4-byte question and its answer, and
//     the protocol's stop-and-wait (one 528 KiB block, then an answer) with a
//     far end that answers at once and checks nothing.
//
//   serial_bench install PHONE_PROGRAM PACKAGE_FOLDER WORK_FOLDER
//     A whole installation by the real install worker against the virtual
//     phone: the time of each phase, the data throughput, the time per block,
//     the process's peak memory over its start and the allocations per block.
//
// Folders and programs are host paths. Prints one "figure NAME VALUE" line per
// figure after a readable table.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/device_link.h"
#include "engine/install_session.h"
#include "engine/partition_table.h"
#include "engine/protocol.h"
#include "platform/win32/clock_win32.h"
#include "platform/win32/link_threads_win32.h"
#include "platform/win32/serial_transport.h"
#include "tests/bench/bench_support.h"
#include "tests/bench/bulk_bytes.h"
#include "tests/ui/worker/install_harness.h"
#include "ui/app_state.h"
#include "ui/install_thread.h"

namespace {

constexpr const char* DEVICE_NUMBER = "5";
constexpr DWORD READY_LIMIT_MS = 20000;
constexpr DWORD WORKER_LIMIT_MS = 600000;
constexpr uint32_t PING_ROUNDS = 200;
constexpr Marker PING("PNG!");
constexpr Marker PONG("PON!");
constexpr Marker BYE("BYE!");

std::string Prefix() {
  char prefix[1024] = {};
  GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
  return prefix;
}

void Figure(const char* name, double value) { std::printf("figure %s %.6g\n", name, value); }

bool WriteChunks(SerialTransport& port, const uint8_t* chunk, uint64_t total) {
  for (uint64_t sent = 0; sent < total; sent += LINK_CHUNK_SIZE) {
    if (!port.Write(chunk, LINK_CHUNK_SIZE)) return false;
  }
  return true;
}

bool Ping(DeviceLink& link) {
  return SendMarker(link, PING) && WaitForMarker(link, PONG, MarkerWait::BOUNDED);
}

int RunRaw(const std::string& sink, const std::string& work, uint32_t megabytes) {
  const std::string ready = work + "/sink.ready";
  DeleteFileW(HostToWindowsPath(ready).c_str());
  if (!StartHostProgram(sink, {"--prefix", Prefix(), "--number", DEVICE_NUMBER, "--ready-file",
                               ready, "--timeout", "900"}) ||
      !WaitForHostFile(ready, READY_LIMIT_MS)) {
    std::fprintf(stderr, "serial_bench: the sink did not start\n");
    return 1;
  }
  SerialTransport port;
  if (!port.Open()) {
    std::fprintf(stderr, "serial_bench: the serial device does not open\n");
    return 1;
  }
  const uint64_t total = uint64_t(megabytes) * 1000000 / LINK_CHUNK_SIZE * LINK_CHUNK_SIZE;
  static ErrorLog log{};
  static Win32LinkThreads threads;
  static Win32Clock clock;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(TRANSFER_BUFFER_SIZE));
  DeviceLink* link = CreateDeviceLink(log, threads, clock);
  if (buffer == nullptr || link == nullptr) return 1;
  FillBulk(buffer, TRANSFER_BUFFER_SIZE);
  link->transport = &port;

  // Awaited 8 KiB writes and nothing else on the port.
  double start = Seconds();
  if (!WriteChunks(port, buffer, total)) return 1;
  const double rawSeconds = Seconds() - start;

  if (!StartReader(*link) || !Ping(*link)) {
    std::fprintf(stderr, "serial_bench: no answer from the sink\n");
    return 1;
  }
  double rounds[PING_ROUNDS];
  for (uint32_t i = 0; i < PING_ROUNDS; ++i) {
    start = Seconds();
    if (!Ping(*link)) return 1;
    rounds[i] = Seconds() - start;
  }
  double roundSum = 0;
  for (double r : rounds) roundSum += r;

  // The same writes while the reader keeps a read pending on the port.
  start = Seconds();
  if (!WriteChunks(port, buffer, total) || !Ping(*link)) return 1;
  const double readerSeconds = Seconds() - start;

  // The protocol's rhythm: a whole block in 8 KiB pieces, then an answer.
  const uint32_t blockBytes = BLOCK_SIZE + 4;
  const uint32_t blocks = static_cast<uint32_t>(total / blockBytes);
  start = Seconds();
  for (uint32_t b = 0; b < blocks; ++b) {
    if (!SendTransferBuffer(*link, buffer, blockBytes) || !Ping(*link)) return 1;
  }
  const double stopAndWaitSeconds = Seconds() - start;
  // The sink's end word first: a cancelled port writes no more, and a sink
  // left waiting keeps its link in the prefix, where the next phone wants it.
  // The stop cancels the reader's pending read and joins it, so that Close
  // frees no record a read still uses.
  const bool ended = port.Write(reinterpret_cast<const uint8_t*>(BYE.begin()), Marker::LENGTH);
  StopReader(*link);
  port.Close();
  if (!ended) {
    std::fprintf(stderr, "serial_bench: the sink was not told to end\n");
    return 1;
  }

  const double raw = double(total) / rawSeconds;
  const double withReader = double(total) / readerSeconds;
  const double stopAndWait = double(blocks) * BLOCK_SIZE / stopAndWaitSeconds;
  std::printf("%-52s %7.2f MB/s (%.1f MB in %.2f s)\n", "raw: awaited 8 KiB writes", raw / 1e6,
              double(total) / 1e6, rawSeconds);
  std::printf("%-52s %7.2f MB/s\n", "raw with the reader thread's read pending", withReader / 1e6);
  const double roundMedian = Median(rounds, PING_ROUNDS);  // sorts
  std::printf("%-52s %7.3f ms (median %.3f, max %.3f)\n",
              "4-byte question to 4-byte answer in the ring", roundSum / PING_ROUNDS * 1e3,
              roundMedian * 1e3, rounds[PING_ROUNDS - 1] * 1e3);
  std::printf("%-52s %7.2f MB/s of data (%u blocks)\n", "stop-and-wait: 528 KiB block, answer",
              stopAndWait / 1e6, blocks);
  Figure("raw_bytes_per_second", raw);
  Figure("raw_reader_bytes_per_second", withReader);
  Figure("round_trip_seconds", roundSum / PING_ROUNDS);
  Figure("stop_and_wait_bytes_per_second", stopAndWait);
  return 0;
}

// Every message sent to the page window, with its time, caught before the
// window sees it. Fixed storage: the hook must not allocate.
struct PageEvent {
  double at;
  UINT message;
  WPARAM wParam;
  uint64_t allocations;
  uint64_t committed;  // taken at the worker's own messages and the first caption only
};
constexpr uint32_t MAX_EVENTS = 8192;
PageEvent Events[MAX_EVENTS];
uint32_t EventCount = 0;
bool CaptionSeen = false;
RegionSnapshot AtFirstBlock;

LRESULT CALLBACK RecordPageMessages(int code, WPARAM wParam, LPARAM lParam) {
  const CWPSTRUCT* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && EventCount < MAX_EVENTS &&
      (sent->message == WM_SETTEXT || sent->message == WM_INSTALL_CONNECTED ||
       sent->message == WM_INSTALL_FINISHED || sent->message == WM_INSTALL_LAYOUT_LOADED)) {
    PageEvent& event = Events[EventCount++];
    event = {Seconds(), sent->message, sent->wParam, AllocationCount(), 0};
    // A walk of the address space takes about half a millisecond: not at every caption.
    if (sent->message != WM_SETTEXT || !CaptionSeen) event.committed = CommittedPrivateBytes();
    if (sent->message == WM_SETTEXT && !CaptionSeen) AtFirstBlock.Take();
    CaptionSeen = CaptionSeen || sent->message == WM_SETTEXT;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

const PageEvent* FindEvent(UINT message) {
  for (uint32_t i = 0; i < EventCount; ++i) {
    if (Events[i].message == message) return &Events[i];
  }
  return nullptr;
}

int RunInstall(const std::string& phone, const std::string& package, const std::string& work) {
  const std::string ready = work + "/phone.ready";
  const std::string summary = work + "/summary.json";
  DeleteFileW(HostToWindowsPath(ready).c_str());
  DeleteFileW(HostToWindowsPath(summary).c_str());
  // No output folder: the phone checks every block's checksum and writes nothing.
  if (!StartHostProgram(phone, {"--serial", DEVICE_NUMBER, "--prefix", Prefix(), "--summary",
                                summary, "--ready-file", ready, "--timeout", "900"}) ||
      !WaitForHostFile(ready, READY_LIMIT_MS)) {
    std::fprintf(stderr, "serial_bench: the virtual phone did not start\n");
    return 1;
  }
  WorkerSetup setup;
  setup.packageFolder = package;
  setup.toolFolder = work + "/program";
  setup.toolLog = work + "/rapitool.log";
  DeleteFileW(HostToWindowsPath(setup.toolLog).c_str());

  // The first window of a process sets up the windowing system, which the
  // installer has done long before its transfer starts.
  HWND first = CreateWindowW(L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
  if (first != nullptr) DestroyWindow(first);

  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, RecordPageMessages, nullptr, GetCurrentThreadId());
  MemorySampler memory;
  if (hook == nullptr || !memory.Start()) return 1;
  static RegionSnapshot before;
  before.Take();
  const uint64_t allocationsBefore = AllocationCount();
  const int64_t heldBefore = LiveAllocatedBytes();
  ResetPeakAllocatedBytes();
  const double start = Seconds();
  const WorkerRun run = RunWorker(setup, WORKER_LIMIT_MS);
  const double end = Seconds();
  const uint64_t allocations = AllocationCount() - allocationsBefore;
  const int64_t heldPeak = PeakAllocatedBytes() - heldBefore;
  memory.Stop();
  UnhookWindowsHookEx(hook);

  const PageEvent* loaded = FindEvent(WM_INSTALL_LAYOUT_LOADED);
  const PageEvent* connected = FindEvent(WM_INSTALL_CONNECTED);
  const PageEvent* finished = FindEvent(WM_INSTALL_FINISHED);
  const std::vector<std::string> failures = TakeErrorChain();
  if (!run.ended || loaded == nullptr || connected == nullptr || finished == nullptr ||
      finished->wParam == 0 || !failures.empty()) {
    std::fprintf(stderr, "serial_bench: the installation did not succeed\n");
    for (const auto& failure : failures) std::fprintf(stderr, "  %s\n", failure.c_str());
    return 1;
  }
  if (!WaitForHostFile(summary, 60000) ||
      ReadHostText(summary).find("\"result\":\"completed\"") == std::string::npos) {
    std::fprintf(stderr, "serial_bench: the phone did not see a completed installation\n");
    return 1;
  }

  // One caption after each full block: the gaps are the time per block.
  static double gaps[MAX_EVENTS];
  uint32_t gapCount = 0;
  const PageEvent* firstCaption = nullptr;
  const PageEvent* lastCaption = nullptr;
  for (uint32_t i = 0; i < EventCount; ++i) {
    if (Events[i].message != WM_SETTEXT) continue;
    if (lastCaption != nullptr) gaps[gapCount++] = Events[i].at - lastCaption->at;
    if (firstCaption == nullptr) firstCaption = &Events[i];
    lastCaption = &Events[i];
  }
  uint64_t data = 0;
  for (uint32_t i = 0; i < LoadedPartitionTable.count; ++i) {
    data += LoadedPartitionTable.entries[i].dataLength;
  }
  if (lastCaption == nullptr || gapCount == 0) return 1;
  // The package ends in a full block, so the last caption marks the last
  // block's answer; from the connection to there is the layout and all data.
  const double dataSeconds = lastCaption->at - connected->at;
  const double blockAllocations =
      double(lastCaption->allocations - firstCaption->allocations) / gapCount;
  const double blockMedian = Median(gaps, gapCount);
  const double blockP90 = Percentile(gaps, gapCount, 0.9);
  const double blockMax = gaps[gapCount - 1];
  uint32_t stalls = 0;  // blocks that took more than twice the median
  for (uint32_t i = 0; i < gapCount; ++i) stalls += gaps[i] > 2 * blockMedian ? 1 : 0;

  std::printf("installation of %.1f MB in %u partitions, %u block captions\n", double(data) / 1e6,
              LoadedPartitionTable.count, gapCount + 1);
  std::printf("%-52s %7.2f s\n", "whole: worker start to finish", end - start);
  std::printf("%-52s %7.2f s\n", "  start to layout loaded", loaded->at - start);
  std::printf("%-52s %7.2f s\n", "  layout loaded to connected (tool, open, STR!)",
              connected->at - loaded->at);
  std::printf("%-52s %7.2f s\n", "  connected to last block done (layout, data)", dataSeconds);
  std::printf("%-52s %7.2f s\n", "  last block to finished (EOF!, reader, tool)",
              finished->at - lastCaption->at);
  std::printf("%-52s %7.2f MB/s\n", "data throughput", double(data) / dataSeconds / 1e6);
  std::printf("%-52s %7.2f MB/s\n", "whole-installation throughput",
              double(data) / (end - start) / 1e6);
  std::printf("%-52s %7.2f ms (p90 %.2f, max %.2f, %u over twice the median)\n",
              "time per 528 KiB block, median", blockMedian * 1e3, blockP90 * 1e3, blockMax * 1e3,
              stalls);
  const auto growth = [&](uint64_t committed) {
    return double(committed - memory.baselineCommitted) / 1024;
  };
  std::printf("%-52s %7.0f KiB\n", "peak of the program's own allocations over the start",
              double(heldPeak) / 1024);
  std::printf("%-52s %7.0f KiB (working set %.0f KiB)\n", "peak committed memory over the start",
              growth(memory.peakCommitted),
              double(memory.peakWorkingSet - memory.baselineWorkingSet) / 1024);
  std::printf("%-52s %7.0f KiB at layout loaded, %.0f at connected, %.0f at the first block\n",
              "  committed over the start", growth(loaded->committed), growth(connected->committed),
              growth(firstCaption->committed));
  // Under Wine a thread's whole stack reserve counts as committed.
  std::printf("  new committed regions of 64 KiB or more at the first block:\n");
  AtFirstBlock.PrintNew(before, 64 * 1024);
  std::printf("%-52s %7llu (%.3f per block)\n", "allocations, whole installation",
              static_cast<unsigned long long>(allocations), blockAllocations);
  Figure("install_data_bytes", double(data));
  Figure("install_data_seconds", dataSeconds);
  Figure("install_whole_seconds", end - start);
  Figure("install_block_seconds_median", blockMedian);
  Figure("install_allocated_peak", double(heldPeak));
  Figure("install_committed_growth", double(memory.peakCommitted - memory.baselineCommitted));
  Figure("install_working_set_growth", double(memory.peakWorkingSet - memory.baselineWorkingSet));
  Figure("install_allocations", double(allocations));
  Figure("install_allocations_per_block", blockAllocations);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "raw" && argc == 5) return RunRaw(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "install" && argc == 5) return RunInstall(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: serial_bench raw SINK_PROGRAM WORK_FOLDER MEGABYTES\n"
               "       serial_bench install PHONE_PROGRAM PACKAGE_FOLDER WORK_FOLDER\n");
  return 2;
}
