// The engine end to end without a wire: SendPartition for every partition of a
// package whose image files are in the page cache, against a phone in memory
// that answers every marker at once. Also the parts on their own (reading the
// files in blocks, Checksum32, the byte-at-a-time form), so that the figures
// show where the time goes; and paced rounds, in which the write of each
// block takes PACE_MS as on a link, timing how long the link would wait for
// the host between a block's answer and the next "BLK!".
//
//   engine_bench PACKAGE_FOLDER [ROUNDS [PACE_MS]]
//
// PACKAGE_FOLDER holds flash.cfg and its images (a Windows path). Prints one
// "figure NAME VALUE" line per figure after a readable table.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/checksum.h"
#include "engine/device_link.h"
#include "engine/error_log.h"
#include "engine/install_worker.h"
#include "engine/partition_table.h"
#include "engine/partition_transfer.h"
#include "engine/protocol.h"
#include "platform/win32/clock_win32.h"
#include "platform/win32/data_file_win32.h"
#include "platform/win32/layout_files_win32.h"
#include "platform/win32/link_threads_win32.h"
#include "platform/win32/rapitool_launcher.h"
#include "platform/win32/transport_choice_win32.h"
#include "tests/bench/bench_support.h"
#include "ui/app_state.h"
#include "ui/page_caption.h"
#include "ui/window_front_end.h"

namespace {

constexpr uint32_t MAX_ROUNDS = 64;
constexpr uint32_t MAX_PACED_BLOCKS = 8192;
constexpr uint32_t CHECKSUM_SLOT = 4;

uint8_t* TransferBuffer = nullptr;

// The boot loader's side of SendPartition, answered within the engine's own
// Write: "NXT!" after "PRT!", "EBK!", status 1 and the next "NXT!" (or "PFM!")
// once a block is complete. The first block of every partition is kept and
// its checksum checked, so that a framing fault cannot pass unseen.
class InstantPhone final : public Transport {
 public:
  bool Prepare() {
    InitializeCriticalSection(&lock_);
    answerReady_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    firstBlock_ = static_cast<uint8_t*>(malloc(CHECKSUM_SLOT + BLOCK_SIZE));
    return answerReady_ != nullptr && firstBlock_ != nullptr;
  }

  void StartRound() {
    pacedBlocks = 0;
    nextPartition_ = 0;
    partition_ = 0;
    block_ = 0;
    payloadLeft_ = 0;
    markerFill_ = 0;
    dataBytes = 0;
  }

  void Stop() {
    stopped_ = true;
    SetEvent(answerReady_);
  }

  bool Open() override { return true; }
  bool SetLineState(uint16_t) override { return true; }
  void Close() override {}
  void Cancel() override { Stop(); }

  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override {
    received = 0;
    if (!TakeAnswer(buffer, length, received)) return false;
    if (received > 0) return true;
    // Nothing yet: wait as a serial read does, ending empty after 50 ms.
    WaitForSingleObject(answerReady_, 50);
    return TakeAnswer(buffer, length, received);
  }

  bool Write(const uint8_t* bytes, uint32_t length) override {
    while (length > 0) {
      if (payloadLeft_ > 0) {
        const uint32_t piece = length < payloadLeft_ ? length : payloadLeft_;
        if (block_ == 0) memcpy(firstBlock_ + payloadSize_ - payloadLeft_, bytes, piece);
        payloadLeft_ -= piece;
        bytes += piece;
        length -= piece;
        if (payloadLeft_ == 0 && !BlockComplete()) return false;
        continue;
      }
      marker_[markerFill_++] = static_cast<char>(*bytes++);
      --length;
      if (markerFill_ < 4) continue;
      markerFill_ = 0;
      if (memcmp(marker_, MARKER_PARTITION.begin(), Marker::LENGTH) == 0) {
        if (!NextPartitionWithData()) return Fault("a partition marker past the last partition");
        block_ = 0;
        Answer(MARKER_NEXT);
      } else if (memcmp(marker_, MARKER_BLOCK.begin(), Marker::LENGTH) == 0) {
        if (paceMs != 0 && pacedBlocks < MAX_PACED_BLOCKS) headerAt[pacedBlocks] = Seconds();
        const PartitionEntry& entry = LoadedPartitionTable.entries[partition_];
        if (block_ >= BlockCountOf(entry)) return Fault("a block past the partition's last");
        const uint32_t size = BlockSizeOf(entry);
        const uint32_t done = block_ * size;
        const uint32_t data = entry.dataLength - done < size ? entry.dataLength - done : size;
        payloadSize_ = payloadLeft_ = CHECKSUM_SLOT + data;
      } else {
        return Fault("an unexpected marker");
      }
    }
    return true;
  }

  uint64_t dataBytes = 0;
  uint32_t faults = 0;
  // Paced: each block's write takes paceMs before its answer; per block of
  // the round, its "BLK!", its answer, and whether it is a full block after
  // another of its partition.
  uint32_t paceMs = 0;
  double headerAt[MAX_PACED_BLOCKS];
  double answeredAt[MAX_PACED_BLOCKS];
  bool fullAfterFull[MAX_PACED_BLOCKS];
  uint32_t pacedBlocks = 0;

 private:
  bool TakeAnswer(uint8_t* buffer, uint32_t length, uint32_t& received) {
    EnterCriticalSection(&lock_);
    const uint32_t count = pendingCount_ < length ? pendingCount_ : length;
    memcpy(buffer, pending_, count);
    memmove(pending_, pending_ + count, pendingCount_ - count);
    pendingCount_ -= count;
    LeaveCriticalSection(&lock_);
    received = count;
    return !stopped_ || count > 0;
  }

  void Answer(const Marker& marker) {
    EnterCriticalSection(&lock_);
    memcpy(pending_ + pendingCount_, marker.begin(), Marker::LENGTH);
    pendingCount_ += Marker::LENGTH;
    LeaveCriticalSection(&lock_);
    SetEvent(answerReady_);
  }

  // SendPartition sends nothing for a partition without data.
  bool NextPartitionWithData() {
    partition_ = nextPartition_;
    while (partition_ < LoadedPartitionTable.count &&
           LoadedPartitionTable.entries[partition_].dataLength == 0) {
      ++partition_;
    }
    nextPartition_ = partition_ + 1;
    return partition_ < LoadedPartitionTable.count;
  }

  bool BlockComplete() {
    const uint32_t data = payloadSize_ - CHECKSUM_SLOT;
    if (block_ == 0) {
      const uint32_t sent = firstBlock_[0] | firstBlock_[1] << 8 | firstBlock_[2] << 16 |
                            static_cast<uint32_t>(firstBlock_[3]) << 24;
      if (sent != Checksum32Bytewise(firstBlock_ + CHECKSUM_SLOT, data)) {
        return Fault("a block whose checksum does not match");
      }
    }
    dataBytes += data;
    if (paceMs != 0) Sleep(paceMs);
    ++block_;
    const uint32_t success = BLOCK_ACCEPTED;
    // Status and the next request together, as a phone that answers at once.
    EnterCriticalSection(&lock_);
    memcpy(pending_ + pendingCount_, MARKER_BLOCK_DONE.begin(), Marker::LENGTH);
    for (int i = 0; i < 4; ++i) {
      pending_[pendingCount_ + 4 + i] = static_cast<uint8_t>(success >> (8 * i));
    }
    pendingCount_ += 8;
    const bool more = block_ < BlockCountOf(LoadedPartitionTable.entries[partition_]);
    memcpy(pending_ + pendingCount_, (more ? MARKER_NEXT : MARKER_PARTITION_DONE).begin(),
           Marker::LENGTH);
    pendingCount_ += 4;
    LeaveCriticalSection(&lock_);
    if (paceMs != 0 && pacedBlocks < MAX_PACED_BLOCKS) {
      answeredAt[pacedBlocks] = Seconds();
      fullAfterFull[pacedBlocks] = block_ > 1 &&
                                   data == BlockSizeOf(LoadedPartitionTable.entries[partition_]) &&
                                   data == BLOCK_SIZE;
      ++pacedBlocks;
    }
    SetEvent(answerReady_);
    return true;
  }

  bool Fault(const char* what) {
    std::fprintf(stderr, "phone: %s (partition %u, block %u)\n", what, partition_, block_);
    ++faults;
    return false;
  }

  CRITICAL_SECTION lock_;
  HANDLE answerReady_ = nullptr;
  uint8_t pending_[64] = {};
  uint32_t pendingCount_ = 0;
  std::atomic<bool> stopped_{false};
  uint8_t* firstBlock_ = nullptr;
  uint32_t nextPartition_ = 0;
  uint32_t partition_ = 0;
  uint32_t block_ = 0;
  uint32_t payloadSize_ = 0;
  uint32_t payloadLeft_ = 0;
  char marker_[4] = {};
  uint32_t markerFill_ = 0;
};

// The wizard's front end, with the time each block's report began and ended
// in the paced rounds: the caption it posts, which the main thread sets.
class TimedFrontEnd final : public FrontEnd {
 public:
  explicit TimedFrontEnd(FrontEnd& inner) : inner_(inner) {}
  void LayoutLoaded(bool success) override { inner_.LayoutLoaded(success); }
  void Connected(bool success) override { inner_.Connected(success); }
  void Finished(bool success) override { inner_.Finished(success); }
  bool WaitForConnectStage() override { return inner_.WaitForConnectStage(); }
  bool WaitForProgressStage() override { return inner_.WaitForProgressStage(); }
  bool Cancelled() override { return inner_.Cancelled(); }
  void TransportOpened(uint32_t tries, const std::string& device) override {
    inner_.TransportOpened(tries, device);
  }
  void BlockSent(const BlockProgress& progress) override {
    const double start = Seconds();
    inner_.BlockSent(progress);
    if (phone != nullptr && phone->paceMs != 0 && reports < MAX_PACED_BLOCKS) {
      reportStart[reports] = start;
      reportEnd[reports++] = Seconds();
    }
  }
  void PartitionSent(uint32_t partition) override { inner_.PartitionSent(partition); }

  InstantPhone* phone = nullptr;
  double reportStart[MAX_PACED_BLOCKS];
  double reportEnd[MAX_PACED_BLOCKS];
  uint32_t reports = 0;

 private:
  FrontEnd& inner_;
};

uint64_t TotalData() {
  uint64_t total = 0;
  for (uint32_t i = 0; i < LoadedPartitionTable.count; ++i) {
    total += LoadedPartitionTable.entries[i].dataLength;
  }
  return total;
}

uint32_t TotalBlocks() {
  uint32_t total = 0;
  for (uint32_t i = 0; i < LoadedPartitionTable.count; ++i) {
    total += BlockCountOf(LoadedPartitionTable.entries[i]);
  }
  return total;
}

// Every partition's data read in its blocks into the transfer buffer, as
// SendPartition reads it, and nothing else.
bool ReadAllBlocks(bool checksum) {
  for (uint32_t i = 0; i < LoadedPartitionTable.count; ++i) {
    const PartitionEntry& entry = LoadedPartitionTable.entries[i];
    if (entry.dataLength == 0) continue;
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(entry.dataFile), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const uint32_t size = BlockSizeOf(entry);
    for (uint32_t left = entry.dataLength; left > 0;) {
      const uint32_t piece = left < size ? left : size;
      DWORD got = 0;
      if (!ReadFile(file, TransferBuffer + CHECKSUM_SLOT, piece, &got, nullptr) || got != piece) {
        CloseHandle(file);
        return false;
      }
      if (checksum) {
        const uint32_t c = Checksum32(TransferBuffer + CHECKSUM_SLOT, piece);
        memcpy(TransferBuffer, &c, 4);
      }
      left -= piece;
    }
    CloseHandle(file);
  }
  return true;
}

double ChecksumRate(uint32_t (*function)(const void*, uint32_t), uint32_t blocks) {
  volatile uint32_t sink = 0;
  const double start = Seconds();
  for (uint32_t i = 0; i < blocks; ++i) {
    sink = sink + function(TransferBuffer + CHECKSUM_SLOT, BLOCK_SIZE);
  }
  return double(blocks) * BLOCK_SIZE / (Seconds() - start);
}

// The page window sets the captions posted to it, as every page does.
LRESULT CALLBACK BenchPageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INSTALL_CAPTION) {
    ShowPostedCaption(window, lParam);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Runs the transfer rounds on a worker thread of its own, as the installer
// does; the main thread owns the page window and serves its captions.
struct TransferRun {
  InstallSession* session;
  InstantPhone* phone;
  uint32_t rounds;
  double seconds[MAX_ROUNDS];
  uint64_t allocations;
  bool ok;
};

DWORD WINAPI TransferRounds(void* parameter) {
  TransferRun& run = *static_cast<TransferRun*>(parameter);
  run.ok = true;
  const uint64_t allocationsBefore = AllocationCount();
  for (uint32_t round = 0; round < run.rounds && run.ok; ++round) {
    run.phone->StartRound();
    const double start = Seconds();
    for (uint32_t i = 0; i < LoadedPartitionTable.count && run.ok; ++i) {
      run.ok = SendPartition(*run.session, i);
    }
    run.seconds[round] = Seconds() - start;
    if (run.phone->dataBytes != TotalData()) run.ok = false;
  }
  run.allocations = AllocationCount() - allocationsBefore;
  return 0;
}

bool RunTransfers(TransferRun& run, HWND window) {
  CurrentPageWindow = window;
  HANDLE worker = CreateThread(nullptr, 0, TransferRounds, &run, 0, nullptr);
  if (worker == nullptr) return false;
  while (MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  CloseHandle(worker);
  if (window != nullptr) EndPageCaptions(window);
  CurrentPageWindow = nullptr;
  return run.ok;
}

// What one speed caption costs the worker: posted, as the front end hands it
// over; and set across threads, where each update waits for the main thread,
// which owns the page window, to take it.
struct CaptionRun {
  HWND page;
  double postSeconds;
  double setTextSeconds;
  double sendSeconds;
};

DWORD WINAPI CaptionUpdates(void* parameter) {
  constexpr uint32_t UPDATES = 2000;
  CaptionRun& run = *static_cast<CaptionRun*>(parameter);
  wchar_t caption[64];
  double start = Seconds();
  for (uint32_t i = 0; i < UPDATES; ++i) {
    wsprintfW(caption, L"Speed %d [%d kbytes/sec] %d", 40000000 + i, 39062 + i, 13);
    PostPageCaption(caption);
  }
  run.postSeconds = (Seconds() - start) / UPDATES;
  start = Seconds();
  for (uint32_t i = 0; i < UPDATES; ++i) {
    wsprintfW(caption, L"Speed %d [%d kbytes/sec] %d", 40000000 + i, 39062 + i, 13);
    SetWindowTextW(run.page, caption);
  }
  run.setTextSeconds = (Seconds() - start) / UPDATES;
  start = Seconds();
  for (uint32_t i = 0; i < UPDATES; ++i) SendMessageW(run.page, WM_NULL, 0, 0);
  run.sendSeconds = (Seconds() - start) / UPDATES;
  return 0;
}

bool MeasureCaptions(CaptionRun& run) {
  CurrentPageWindow = run.page;
  HANDLE worker = CreateThread(nullptr, 0, CaptionUpdates, &run, 0, nullptr);
  if (worker == nullptr) return false;
  while (MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  CloseHandle(worker);
  EndPageCaptions(run.page);
  return true;
}

void PrintRounds(const char* name, const char* label, TransferRun& run, double bytes) {
  double rates[MAX_ROUNDS];
  for (uint32_t i = 0; i < run.rounds; ++i) rates[i] = bytes / run.seconds[i];
  const double median = Median(rates, run.rounds);
  std::printf("%-44s %8.0f MB/s (median of %u rounds, best %.0f)\n", label, median / 1e6,
              run.rounds, rates[run.rounds - 1] / 1e6);
  std::printf("figure %s %.0f\n", name, median);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: engine_bench PACKAGE_FOLDER [ROUNDS]\n");
    return 2;
  }
  const uint32_t rounds = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 5;
  const uint32_t paceMs = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 0;
  if (rounds == 0 || rounds > MAX_ROUNDS || !SetCurrentDirectoryA(argv[1])) {
    std::fprintf(stderr, "engine_bench: bad rounds or package folder %s\n", argv[1]);
    return 2;
  }
  Win32LayoutFiles layoutFiles;
  if (!LoadPartitionLayoutFrom(layoutFiles, LoadedPartitionTable, ProcessErrorLog, nullptr)) {
    std::fprintf(stderr, "engine_bench: the package's flash.cfg does not load\n");
    return 1;
  }
  const double total = double(TotalData());
  std::printf("package: %u partitions, %.1f MB of data in %u blocks\n", LoadedPartitionTable.count,
              total / 1e6, TotalBlocks());

  const uint64_t allocationsAtStart = AllocationCount();
  const int64_t heldAtStart = LiveAllocatedBytes();
  ResetPeakAllocatedBytes();
  TransferBuffer = static_cast<uint8_t*>(malloc(TRANSFER_BUFFER_SIZE));
  Win32DataFile dataFile;
  Win32LinkThreads threads;
  Win32Clock clock;
  RapiToolLauncher bootTool{AppDirectory, APP_DIRECTORY_UNITS};
  Win32TransportChoice transports;
  WindowFrontEnd windowFrontEnd;
  TimedFrontEnd frontEnd(windowFrontEnd);
  InstallSession session{
      InstallSystem{&layoutFiles, &dataFile, &threads, &clock, &bootTool, &transports}, frontEnd,
      LoadedPartitionTable, ProcessErrorLog};
  DeviceLink* link = CreateDeviceLink(ProcessErrorLog, threads, clock);
  session.link = link;
  InstantPhone phone;
  if (TransferBuffer == nullptr || link == nullptr || !PrepareTransfer(session) ||
      !phone.Prepare()) {
    return 1;
  }
  link->transport = &phone;
  if (!StartReader(*link)) return 1;
  const uint64_t allocationsForSetUp = AllocationCount() - allocationsAtStart;

  // The first pass puts the images into the cache and is not counted.
  if (!ReadAllBlocks(false)) {
    std::fprintf(stderr, "engine_bench: the images do not read\n");
    return 1;
  }
  double readRates[MAX_ROUNDS];
  double readChecksumRates[MAX_ROUNDS];
  for (uint32_t i = 0; i < rounds; ++i) {
    double start = Seconds();
    ReadAllBlocks(false);
    readRates[i] = total / (Seconds() - start);
    start = Seconds();
    ReadAllBlocks(true);
    readChecksumRates[i] = total / (Seconds() - start);
  }
  double fastRates[MAX_ROUNDS];
  double bytewiseRates[MAX_ROUNDS];
  for (uint32_t i = 0; i < rounds; ++i) {
    fastRates[i] = ChecksumRate(Checksum32, 200);
    bytewiseRates[i] = ChecksumRate(Checksum32Bytewise, 40);
  }

  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = BenchPageProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"OrlixBenchPage";
  RegisterClassW(&windowClass);
  HWND page = CreateWindowW(L"OrlixBenchPage", L"page", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                            nullptr, windowClass.hInstance, nullptr);

  TransferRun withPage = {&session, &phone, rounds, {}, 0, false};
  TransferRun withoutPage = {&session, &phone, rounds, {}, 0, false};
  CaptionRun captions = {page, 0, 0, 0};
  bool ok = page != nullptr && RunTransfers(withPage, page) && RunTransfers(withoutPage, nullptr) &&
            MeasureCaptions(captions);
  // One paced round with the page window, as the installer has it.
  static double hostWaits[MAX_PACED_BLOCKS];
  static double wakes[MAX_PACED_BLOCKS];
  static double reportsTaken[MAX_PACED_BLOCKS];
  static double afterReports[MAX_PACED_BLOCKS];
  uint32_t hostWaitCount = 0;
  double pacedBlockSum = 0;
  if (ok && paceMs != 0) {
    TransferRun paced = {&session, &phone, 1, {}, 0, false};
    phone.paceMs = paceMs;
    frontEnd.phone = &phone;
    ok = RunTransfers(paced, page) && frontEnd.reports == phone.pacedBlocks;
    phone.paceMs = 0;
    // Block i's report follows its answer; block i + 1's "BLK!" follows it.
    for (uint32_t i = 1; ok && i < phone.pacedBlocks; ++i) {
      if (!phone.fullAfterFull[i]) continue;
      const double answer = phone.answeredAt[i - 1];
      hostWaits[hostWaitCount] = phone.headerAt[i] - answer;
      wakes[hostWaitCount] = frontEnd.reportStart[i - 1] - answer;
      reportsTaken[hostWaitCount] = frontEnd.reportEnd[i - 1] - frontEnd.reportStart[i - 1];
      afterReports[hostWaitCount] = phone.headerAt[i] - frontEnd.reportEnd[i - 1];
      pacedBlockSum += phone.answeredAt[i] - phone.answeredAt[i - 1];
      ++hostWaitCount;
    }
  }
  if (!ok || phone.faults != 0 || ProcessErrorLog.count != 0) {
    std::fprintf(stderr, "engine_bench: the transfer failed (%u phone faults, %u failures)\n",
                 phone.faults, ProcessErrorLog.count);
    return 1;
  }

  const double fast = Median(fastRates, rounds);
  const double bytewise = Median(bytewiseRates, rounds);
  std::printf("%-44s %8.0f MB/s\n", "Checksum32 (this build, 528 KiB blocks)", fast / 1e6);
  std::printf("%-44s %8.0f MB/s  (%.2f x Checksum32)\n", "Checksum32Bytewise", bytewise / 1e6,
              bytewise / fast);
  const double read = Median(readRates, rounds);
  const double readChecksum = Median(readChecksumRates, rounds);
  std::printf("%-44s %8.0f MB/s\n", "image files read in blocks (page cache)", read / 1e6);
  std::printf("%-44s %8.0f MB/s\n", "read + Checksum32", readChecksum / 1e6);
  PrintRounds("engine_bytes_per_second", "SendPartition, all partitions, page window", withPage,
              total);
  PrintRounds("engine_bytes_per_second_no_page", "SendPartition, all partitions, no window",
              withoutPage, total);
  // Per block of 528 KiB: the parts measured alone, the exchange with the
  // phone as what the bare transfer takes beyond them.
  const double block = BLOCK_SIZE;
  double bare[MAX_ROUNDS];
  for (uint32_t i = 0; i < rounds; ++i) bare[i] = total / withoutPage.seconds[i];
  const double bareRate = Median(bare, rounds);
  std::printf(
      "per 528 KiB block: read %.3f ms, Checksum32 %.3f ms, exchange %.3f ms, "
      "caption posted %.3f ms (set across threads %.3f ms, cross-thread message alone %.3f "
      "ms)\n",
      block / read * 1e3, block / fast * 1e3, (block / bareRate - block / readChecksum) * 1e3,
      captions.postSeconds * 1e3, captions.setTextSeconds * 1e3, captions.sendSeconds * 1e3);
  std::printf("figure caption_seconds %.6g\n", captions.postSeconds);
  std::printf("figure caption_set_across_threads_seconds %.6g\n", captions.setTextSeconds);
  std::printf("figure cross_thread_message_seconds %.6g\n", captions.sendSeconds);
  const double blocks = double(TotalBlocks()) * rounds;
  std::printf("allocations: %llu for the set-up, %.3f per block over %.0f blocks\n",
              static_cast<unsigned long long>(allocationsForSetUp),
              double(withPage.allocations + withoutPage.allocations) / (2 * blocks), 2 * blocks);
  std::printf("own allocations at their peak: %.0f KiB\n",
              double(PeakAllocatedBytes() - heldAtStart) / 1024);
  if (hostWaitCount != 0) {
    const double blockSeconds = pacedBlockSum / hostWaitCount;
    const double waitMedian = Median(hostWaits, hostWaitCount);
    std::printf(
        "paced at %u ms a block write (%.3f ms a block): the link waits for the host %.3f ms "
        "(median over %u full blocks, p90 %.3f)\n",
        paceMs, blockSeconds * 1e3, waitMedian * 1e3, hostWaitCount,
        Percentile(hostWaits, hostWaitCount, 0.9) * 1e3);
    std::printf(
        "  of which: answer to the engine holding it %.3f ms, the front end's report %.3f ms "
        "(its caption), the report to BLK! %.3f ms (medians)\n",
        Median(wakes, hostWaitCount) * 1e3, Median(reportsTaken, hostWaitCount) * 1e3,
        Median(afterReports, hostWaitCount) * 1e3);
    std::printf("figure engine_host_wait_seconds %.6g\n", waitMedian);
    std::printf("figure engine_paced_block_seconds %.6g\n", blockSeconds);
  }
  std::printf("figure checksum_bytes_per_second %.0f\n", fast);
  std::printf("figure bytewise_bytes_per_second %.0f\n", bytewise);
  std::printf("figure read_bytes_per_second %.0f\n", read);
  std::printf("figure read_checksum_bytes_per_second %.0f\n", readChecksum);
  std::printf("figure engine_allocations_per_block %.3f\n",
              double(withPage.allocations + withoutPage.allocations) / (2 * blocks));
  std::printf("figure engine_allocated_peak %lld\n",
              static_cast<long long>(PeakAllocatedBytes() - heldAtStart));

  // The reader leaves on its own (its last act frees its chunk buffer); a
  // thread terminated inside the heap would leave the heap locked.
  phone.Stop();
  while (!link->readerEnded.load()) Sleep(1);
  StopReader(*link);
  return 0;
}
