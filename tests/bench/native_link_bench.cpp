// The serial link natively: a pseudo-terminal like the virtual phone's,
// through TermiosSerialTransport, against bench-pty-sink.
//
//   native_link_bench SINK_PROGRAM WORK_FOLDER MEGABYTES
//
// Measures, in this order, on one link:
//   - raw: awaited 8 KiB writes and nothing else on the line, until the sink
//     has read every byte;
//   - the stop-and-wait ceiling: a whole 528 KiB block (540676 bytes through
//     SendTransferBuffer in 8 KiB pieces), then a 4-byte question and its
//     answer read straight from the transport as four bytes, repeated: the
//     best any protocol with one answer per block can do on this link; raw and
//     ceiling take turns in eight pieces each;
//   - the round trip of that question and answer alone;
//   - the same round trip and stop-and-wait with the engine's reader thread
//     taking the answer into the ring and WaitForMarker finding it, as the
//     installation does.
// Prints one "figure NAME VALUE" line per figure after a readable table.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/device_link.h"
#include "engine/install_session.h"
#include "engine/protocol.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/link_threads_posix.h"
#include "platform/posix/termios_serial_transport.h"
#include "tests/bench/native_bench_support.h"
#include "tests/bench/sink_link.h"

namespace {

constexpr int PORT_NUMBER = 6;
constexpr uint32_t PING_ROUNDS = 200;
constexpr uint32_t TURNS = 8;
struct Rounds {
  std::vector<double> seconds;
  double Sum() const {
    double sum = 0;
    for (double s : seconds) sum += s;
    return sum;
  }
  double Median() {
    std::vector<double> copy = seconds;
    return ::Median(copy.data(), static_cast<uint32_t>(copy.size()));
  }
  double Max() const {
    double max = 0;
    for (double s : seconds) max = s > max ? s : max;
    return max;
  }
};

template <typename Ping>
bool MeasurePings(Ping ping, Rounds& rounds) {
  if (!ping()) return false;  // the first one is not counted
  for (uint32_t i = 0; i < PING_ROUNDS; ++i) {
    const double start = Seconds();
    if (!ping()) return false;
    rounds.seconds.push_back(Seconds() - start);
  }
  return true;
}

// Each block's time, and separately its streaming part and its answer part.
template <typename Ping>
bool MeasureStopAndWait(DeviceLink& link, const uint8_t* buffer, uint32_t blocks, Ping ping,
                        Rounds& whole, Rounds& streaming, Rounds& answer) {
  for (uint32_t b = 0; b < blocks; ++b) {
    const double start = Seconds();
    if (!SendTransferBuffer(link, buffer, CEILING_BLOCK_BYTES)) return false;
    const double sent = Seconds();
    if (!ping()) return false;
    const double end = Seconds();
    whole.seconds.push_back(end - start);
    streaming.seconds.push_back(sent - start);
    answer.seconds.push_back(end - sent);
  }
  return true;
}

void PrintRate(const char* label, double bytesPerSecond, const char* detail) {
  std::printf("%-56s %8.1f MB/s %s\n", label, bytesPerSecond / 1e6, detail);
}

void PrintRounds(const char* label, Rounds& rounds) {
  const double mean = rounds.Sum() / double(rounds.seconds.size());
  const double max = rounds.Max();
  std::printf("%-56s %8.3f ms (median %.3f, max %.3f)\n", label, mean * 1e3, rounds.Median() * 1e3,
              max * 1e3);
}

int Run(const std::string& sink, const std::string& work, uint32_t megabytes) {
  const pid_t sinkProcess = StartSink(sink, work, PORT_NUMBER);
  if (sinkProcess == 0) {
    std::fprintf(stderr, "native_link_bench: the sink did not start\n");
    return 1;
  }
  static TermiosSerialTransport port(PortPath(PortPrefix(work), PORT_NUMBER));
  if (!port.Open()) {
    std::fprintf(stderr, "native_link_bench: %s does not open\n", port.path().c_str());
    return 1;
  }
  static ErrorLog log{};
  static PosixLinkThreads threads;
  static PosixClock clock;
  static uint8_t buffer[TRANSFER_BUFFER_SIZE];
  DeviceLink* link = CreateDeviceLink(log, threads, clock);
  if (link == nullptr) return 1;
  link->transport = &port;
  FillBulk(buffer, sizeof buffer);
  const uint64_t total = uint64_t(megabytes) * 1000000 / LINK_CHUNK_SIZE * LINK_CHUNK_SIZE;
  const uint32_t blocks = static_cast<uint32_t>(total / CEILING_BLOCK_BYTES);
  const auto direct = [] { return PingDirect(port); };
  const auto throughReader = [link] { return PingThroughReader(*link); };

  // Raw and ceiling take turns in pieces, so that a change of load on the
  // machine (the pseudo-terminal's rate swings with it) touches both alike.
  // Raw: awaited 8 KiB writes, timed until the sink has read the last byte.
  Rounds directPings;
  Rounds ceiling, ceilingStreaming, ceilingAnswer;
  double rawSeconds = 0;
  const uint64_t rawPiece = total / TURNS / LINK_CHUNK_SIZE * LINK_CHUNK_SIZE;
  for (uint32_t turn = 0; turn < TURNS; ++turn) {
    const double start = Seconds();
    for (uint64_t sent = 0; sent < rawPiece; sent += LINK_CHUNK_SIZE) {
      if (!port.Write(buffer, LINK_CHUNK_SIZE)) return 1;
    }
    if (!PingDirect(port)) return 1;
    rawSeconds += Seconds() - start;
    if (!MeasureStopAndWait(*link, buffer, blocks / TURNS, direct, ceiling, ceilingStreaming,
                            ceilingAnswer)) {
      std::fprintf(stderr, "native_link_bench: no answer from the sink\n");
      return 1;
    }
  }
  if (!MeasurePings(direct, directPings)) return 1;

  Rounds readerPings;
  Rounds readerBlocks, readerStreaming, readerAnswer;
  if (!StartReader(*link) || !MeasurePings(throughReader, readerPings) ||
      !MeasureStopAndWait(*link, buffer, blocks, throughReader, readerBlocks, readerStreaming,
                          readerAnswer)) {
    std::fprintf(stderr, "native_link_bench: no answer through the reader\n");
    return 1;
  }
  // The sink's end word before the stop, which cancels the port's writes too;
  // the stop cancels the reader's read and joins it; the port may close then.
  const int sinkExit = EndSink(port, sinkProcess);
  StopReader(*link);
  port.Close();
  if (sinkExit != 0) {
    std::fprintf(stderr, "native_link_bench: the sink ended with %d\n", sinkExit);
    return 1;
  }

  const double raw = double(rawPiece * TURNS) / rawSeconds;
  const double ceilingRate = double(ceiling.seconds.size()) * BLOCK_SIZE / ceiling.Sum();
  const double readerRate = double(blocks) * BLOCK_SIZE / readerBlocks.Sum();
  char detail[96];
  std::snprintf(detail, sizeof detail, "(%.1f MB in %.3f s)", double(rawPiece * TURNS) / 1e6,
                rawSeconds);
  PrintRate("raw: awaited 8 KiB writes", raw, detail);
  PrintRounds("round trip, answer read as 4 bytes", directPings);
  PrintRounds("round trip through the reader thread and the ring", readerPings);
  std::snprintf(detail, sizeof detail, "of data (%zu blocks, %.2f x raw)", ceiling.seconds.size(),
                ceilingRate / raw);
  PrintRate("ceiling: 528 KiB block, question, answer", ceilingRate, detail);
  PrintRounds("  per block", ceiling);
  PrintRounds("  streaming the block", ceilingStreaming);
  PrintRounds("  question and answer", ceilingAnswer);
  std::snprintf(detail, sizeof detail, "of data (%.2f x ceiling)", readerRate / ceilingRate);
  PrintRate("stop-and-wait, answer through the reader thread", readerRate, detail);
  PrintRounds("  per block", readerBlocks);
  PrintRounds("  question and answer", readerAnswer);

  Figure("native_raw_bytes_per_second", raw);
  Figure("native_round_trip_seconds", directPings.Median());
  Figure("native_reader_round_trip_seconds", readerPings.Median());
  Figure("native_ceiling_bytes_per_second", ceilingRate);
  Figure("native_ceiling_block_seconds", ceiling.Median());
  Figure("native_ceiling_streaming_seconds", ceilingStreaming.Median());
  Figure("native_ceiling_answer_seconds", ceilingAnswer.Median());
  Figure("native_reader_stop_and_wait_bytes_per_second", readerRate);
  Figure("native_reader_answer_seconds", readerAnswer.Median());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[3]) <= 0) {
    std::fprintf(stderr, "usage: native_link_bench SINK_PROGRAM WORK_FOLDER MEGABYTES\n");
    return 2;
  }
  return Run(argv[1], argv[2], static_cast<uint32_t>(std::atoi(argv[3])));
}
