/*
 * Gives the benchmarks a clock, heap counters, memory scans and percentiles. The allocation
 * wrappers pass requests to the real functions and feed Grow, which keeps the live total and its
 * peak. CommittedPrivateBytes walks the address space, and MemorySampler repeats that walk on its
 * own thread between Start and Stop, raising its peaks. RegionSnapshot records the same regions so
 * that two moments can be compared.
 */
#include "tests/bench/bench_support.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<uint64_t> Allocations{0};
std::atomic<int64_t> LiveBytes{0};
std::atomic<int64_t> PeakLiveBytes{0};

// Takes a negative count for a release. With 100 live and a peak of 120, adding 50 raises both to
// 150.
void Grow(int64_t bytes) {
  const int64_t live = LiveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  int64_t peak = PeakLiveBytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has stored a higher one.
  while (live > peak && !PeakLiveBytes.compare_exchange_weak(peak, live)) {
  }
}

}  // namespace

extern "C" {
// The linker's wrap option sends malloc calls to __wrap_malloc and binds __real_malloc to the
// original.
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);

void* __wrap_malloc(size_t size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  void* block = __real_malloc(size);
  if (block != nullptr) Grow(static_cast<int64_t>(_msize(block)));
  return block;
}

void* __wrap_calloc(size_t count, size_t size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  void* block = __real_calloc(count, size);
  if (block != nullptr) Grow(static_cast<int64_t>(_msize(block)));
  return block;
}

void* __wrap_realloc(void* block, size_t size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  // Read before the call, since realloc may release the old block.
  const int64_t before = block != nullptr ? static_cast<int64_t>(_msize(block)) : 0;
  void* moved = __real_realloc(block, size);
  if (moved != nullptr) Grow(static_cast<int64_t>(_msize(moved)) - before);
  // A null result for size 0 means the block was freed; for other sizes it is still held and the
  // total stays.
  if (moved == nullptr && size == 0) Grow(-before);
  return moved;
}

void __wrap_free(void* block) {
  // The size must be read while the block is still allocated.
  if (block != nullptr) Grow(-static_cast<int64_t>(_msize(block)));
  __real_free(block);
}
}

double Seconds() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

uint64_t AllocationCount() { return Allocations.load(std::memory_order_relaxed); }

int64_t LiveAllocatedBytes() { return LiveBytes.load(std::memory_order_relaxed); }

int64_t PeakAllocatedBytes() { return PeakLiveBytes.load(std::memory_order_relaxed); }

// Restarts from what is held now, not from zero.
void ResetPeakAllocatedBytes() { PeakLiveBytes.store(LiveBytes.load()); }

uint64_t CommittedPrivateBytes() {
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (uintptr_t at = 0; VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) != 0;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const uintptr_t next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    // Ends the walk if the next address wraps round.
    if (next <= at) break;
    at = next;
  }
  return total;
}

// Regions past CAPACITY are dropped.
void RegionSnapshot::Take() {
  count = 0;
  MEMORY_BASIC_INFORMATION region;
  for (uintptr_t at = 0; count < CAPACITY &&
                         VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) != 0;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
      base[count] = reinterpret_cast<uintptr_t>(region.BaseAddress);
      size[count] = static_cast<uint32_t>(region.RegionSize);
      ++count;
    }
    const uintptr_t next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
}

// A region counts as known only if base and size both match, so one that grew is printed with its
// whole size.
void RegionSnapshot::PrintNew(const RegionSnapshot& before, uint32_t minimum) const {
  uint32_t fresh[CAPACITY];
  uint32_t freshCount = 0;
  for (uint32_t i = 0; i < count; ++i) {
    bool known = false;
    for (uint32_t j = 0; j < before.count && !known; ++j) {
      known = before.base[j] == base[i] && before.size[j] == size[i];
    }
    if (!known && size[i] >= minimum) fresh[freshCount++] = i;
  }
  std::sort(fresh, fresh + freshCount,
            [this](uint32_t a, uint32_t b) { return size[a] > size[b]; });
  for (uint32_t k = 0; k < freshCount; ++k) {
    std::printf("    at %08lx: %u KiB\n", static_cast<unsigned long>(base[fresh[k]]),
                size[fresh[k]] / 1024);
  }
}

uint64_t WorkingSetBytes() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
}

bool MemorySampler::Start() {
  stop_ = false;
  started_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (started_ == nullptr) return false;
  thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  // Start returns only once the baseline is taken, so the caller's later allocations show as
  // growth.
  if (thread_ != nullptr) WaitForSingleObject(started_, INFINITE);
  CloseHandle(started_);
  started_ = nullptr;
  return thread_ != nullptr;
}

void MemorySampler::Stop() {
  if (thread_ == nullptr) return;
  stop_ = true;
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
  // The thread has ended, so this last sample cannot race with its updates of the peaks.
  Sample();
}

void MemorySampler::Sample() {
  const uint64_t committed = CommittedPrivateBytes();
  const uint64_t workingSet = WorkingSetBytes();
  if (committed > peakCommitted) peakCommitted = committed;
  if (workingSet > peakWorkingSet) peakWorkingSet = workingSet;
}

DWORD WINAPI MemorySampler::Run(void* parameter) {
  MemorySampler& self = *static_cast<MemorySampler*>(parameter);
  self.baselineCommitted = CommittedPrivateBytes();
  self.baselineWorkingSet = WorkingSetBytes();
  self.peakCommitted = self.baselineCommitted;
  self.peakWorkingSet = self.baselineWorkingSet;
  SetEvent(self.started_);
  while (!self.stop_) {
    self.Sample();
    Sleep(20);
  }
  return 0;
}

// Sorts in place and picks the nearest rank: for 10 values and 0.9, 8.6 truncates to index 8.
double Percentile(double* values, uint32_t count, double fraction) {
  if (count == 0) return 0;
  std::sort(values, values + count);
  uint32_t at = static_cast<uint32_t>(fraction * (count - 1) + 0.5);
  return values[at];
}

// An even count gives the upper middle value: index 2 of 4.
double Median(double* values, uint32_t count) { return Percentile(values, count, 0.5); }
