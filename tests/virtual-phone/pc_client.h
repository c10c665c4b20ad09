#pragma once
// The installer's side of the conversation, for driving the virtual phone:
// markers are awaited with the installer's matcher (the byte that breaks a
// partial match is dropped), status words are four little-endian bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/pattern_bytes.h"

struct TestPartition {
  std::string name;  // raw bytes, 1 to 15
  uint32_t size;
  uint8_t flags;
  uint8_t type;
  std::vector<uint8_t> data;  // sent whole; its length is the data length
};

std::vector<uint8_t> LayoutBytes(const std::vector<TestPartition>& partitions);

class PcClient {
 public:
  static int ConnectTcp(int port);
  // Opens the serial device; -1 on failure.
  static int OpenSerial(const std::string& path);

  explicit PcClient(int fd) : fd_(fd) {}
  PcClient(const PcClient&) = delete;
  PcClient& operator=(const PcClient&) = delete;
  ~PcClient();

  enum class Got { OK, CLOSED, TIMEOUT };

  bool Send(const void* bytes, size_t length);
  bool SendMarker(const char* marker) { return Send(marker, 4); }
  Got WaitMarker(const char* marker);
  Got ReadStatus(uint32_t& value);
  // Reads and drops until the phone closes the link.
  Got WaitClosed();

 private:
  Got Fill();

  int fd_;
  std::vector<uint8_t> pending_;
};

// What the installer saw of one installation driven by RunInstallation:
// "eof 1" when it completed, else where it stopped, e.g. "cfn 2",
// "ebk 0:1 2", "closed at NXT! 1:0", "timeout at EOF!".
struct PcResult {
  std::string end;
  uint32_t deviceId = 0;
};

struct PcFaults {
  bool badLayoutChecksum = false;
  int badBlockPartition = -1;  // index in the table
  int badBlock = -1;
};

PcResult RunInstallation(PcClient& pc, const std::vector<TestPartition>& partitions,
                         const PcFaults& faults = {});
