#pragma once
// A pseudo-terminal pair for transport tests: the transport opens the slave by
// its path, the test plays the device on the master (blocking). The pair's
// own slave descriptor stays open, so the master keeps working while the
// transport closes and reopens, and the slave's settings can be read.
#include <cstdint>
#include <string>
#include <vector>

class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& slavePath() const { return slavePath_; }
  int slave() const { return slave_; }

  bool Send(const std::vector<uint8_t>& bytes);
  // Exactly count bytes, pausing pauseMs after each read of at most piece
  // bytes; false on an error or hang-up first, or when no byte comes for 10 s.
  bool Receive(std::vector<uint8_t>& bytes, size_t count, size_t piece = 65536,
               uint32_t pauseMs = 0);
  // The device goes away: the slave side is hung up.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};
