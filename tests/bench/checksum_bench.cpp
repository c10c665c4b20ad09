// Checksum32 throughput over whole 528 KiB blocks, with zlib's crc32 over the
// same bytes as the yardstick and the byte-at-a-time form for reference. After
// the Google Benchmark table it prints each median as a ratio to zlib's.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/checksum.h"
#include "engine/protocol.h"
#include "tests/support/pattern_bytes.h"

namespace {

const std::vector<uint8_t>& Block() {
  static const std::vector<uint8_t> block = PatternBytes(BLOCK_SIZE, 0x9E3779B9u);
  return block;
}

void Checksum32Fast(benchmark::State& state) {
  const auto& block = Block();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Checksum32(block.data(), BLOCK_SIZE));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BLOCK_SIZE);
}

void Checksum32ByteAtATime(benchmark::State& state) {
  const auto& block = Block();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Checksum32Bytewise(block.data(), BLOCK_SIZE));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BLOCK_SIZE);
}

void ZlibCrc32(benchmark::State& state) {
  const auto& block = Block();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0, block.data(), BLOCK_SIZE));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BLOCK_SIZE);
}

// Seven repetitions each, interleaved at random (see main), so that a change
// of clock speed or load during the run touches all three alike.
BENCHMARK(ZlibCrc32)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(Checksum32Fast)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(Checksum32ByteAtATime)->Repetitions(7)->ReportAggregatesOnly(true);

// The console table, and the medians kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end()) medians[run.run_name.function_name] = rate->second.value;
    }
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  const auto& block = Block();
  if (Checksum32(block.data(), BLOCK_SIZE) != Checksum32Bytewise(block.data(), BLOCK_SIZE)) {
    std::fprintf(stderr, "Checksum32 and the byte-at-a-time form disagree\n");
    return 1;
  }
  // Interleaving by default; a later argument can still turn it off.
  std::vector<char*> arguments = {argv[0]};
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.push_back(interleave);
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 2;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double zlib = reporter.medians["ZlibCrc32"];
  if (zlib <= 0) return 0;  // a filter left zlib's run out: nothing to compare with
  std::fflush(stdout);
  std::printf("\nmedian over %u-byte blocks  MB/s (1e6)  x zlib\n", BLOCK_SIZE);
  for (const char* name : {"ZlibCrc32", "Checksum32Fast", "Checksum32ByteAtATime"}) {
    const double rate = reporter.medians[name];
    std::printf("%-28s %9.0f   %6.2f\n", name, rate / 1e6, rate / zlib);
  }
  return 0;
}
