#include "tests/bench/sink_link.h"

#include <unistd.h>

#include <cstring>

#include "tests/bench/native_bench_support.h"

namespace {

constexpr double READY_LIMIT_SECONDS = 20;
constexpr uint32_t IDLE_READS_LIMIT = 100;  // 5 s of empty reads
constexpr Marker PING("PNG!");
constexpr Marker PONG("PON!");
constexpr Marker BYE("BYE!");

}  // namespace

pid_t StartSink(const std::string& program, const std::string& work, int number) {
  const std::string prefix = PortPrefix(work);
  const std::string ready = work + "/native-sink.ready";
  // A ready file left by an earlier run would end the wait below before this sink has its link.
  unlink(ready.c_str());
  if (prefix.empty()) return 0;
  const pid_t sink = StartProgram(program,
                                  {"--prefix", prefix, "--number", std::to_string(number),
                                   "--ready-file", ready, "--timeout", "900"},
                                  work + "/native-sink.log");
  return sink != 0 && WaitForFile(ready, READY_LIMIT_SECONDS) ? sink : 0;
}

bool PingDirect(TermiosSerialTransport& port) {
  if (!port.Write(reinterpret_cast<const uint8_t*>(PING.begin()), Marker::LENGTH)) return false;
  uint8_t answer[4];
  uint32_t have = 0;
  for (uint32_t idle = 0; have < 4 && idle < IDLE_READS_LIMIT;) {
    uint32_t got = 0;
    if (!port.Read(answer + have, 4 - have, got)) return false;
    have += got;
    idle = got == 0 ? idle + 1 : 0;
  }
  return have == 4 && std::memcmp(answer, PONG.begin(), Marker::LENGTH) == 0;
}

bool PingThroughReader(DeviceLink& link) {
  return SendMarker(link, PING) && WaitForMarker(link, PONG, MarkerWait::BOUNDED);
}

bool CeilingBlock(DeviceLink& link, TermiosSerialTransport& port, const uint8_t* buffer) {
  return SendTransferBuffer(link, buffer, CEILING_BLOCK_BYTES) && PingDirect(port);
}

int EndSink(TermiosSerialTransport& port, pid_t sink) {
  port.Write(reinterpret_cast<const uint8_t*>(BYE.begin()), Marker::LENGTH);
  return WaitForExit(sink, 10);
}
