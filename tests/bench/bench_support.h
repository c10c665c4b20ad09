#pragma once
// Clock, allocation count and memory figures for the Windows benchmarks. The
// allocation count needs the link options of orlix_bench_support (malloc,
// calloc, realloc and free wrapped; operator new goes through malloc).
#include <windows.h>

#include <atomic>
#include <cstdint>

double Seconds();

// Allocations made by this program's own code (the CRT's and the system's
// internal ones are not seen).
uint64_t AllocationCount();
// Bytes of those allocations still held, and the most held at once since the
// last reset.
int64_t LiveAllocatedBytes();
int64_t PeakAllocatedBytes();
void ResetPeakAllocatedBytes();

// Committed private memory of the process: heap, stacks, VirtualAlloc.
uint64_t CommittedPrivateBytes();
uint64_t WorkingSetBytes();

// The committed private regions of the process at one moment; fixed storage.
struct RegionSnapshot {
  static constexpr uint32_t CAPACITY = 8192;
  uintptr_t base[CAPACITY];
  uint32_t size[CAPACITY];
  uint32_t count;
  void Take();
  // Prints the regions of this snapshot of at least minimum bytes that were not
  // in before, largest first.
  void PrintNew(const RegionSnapshot& before, uint32_t minimum) const;
};

// Samples the process's memory every few milliseconds on a thread of its own
// and keeps the maxima. The baseline is the sampler's first sample, taken on
// its own thread, so that its stack is not counted as growth. Allocates
// nothing while it runs.
class MemorySampler {
 public:
  bool Start();
  void Stop();
  uint64_t baselineCommitted = 0;
  uint64_t baselineWorkingSet = 0;
  std::atomic<uint64_t> peakCommitted{0};
  std::atomic<uint64_t> peakWorkingSet{0};

 private:
  static DWORD WINAPI Run(void* self);
  void Sample();
  HANDLE thread_ = nullptr;
  HANDLE started_ = nullptr;
  std::atomic<bool> stop_{false};
};

double Median(double* values, uint32_t count);
double Percentile(double* values, uint32_t count, double fraction);  // sorts values
