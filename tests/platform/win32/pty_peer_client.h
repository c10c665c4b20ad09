#pragma once
// Control connection to tools/pty-peer, which plays the far side of the serial
// devices. The peer's port is in the file named by ORLIX_PTY_PEER_PORT_FILE
// (a Linux path; the test reaches it through drive Z:).
#include <winsock2.h>

#include <cstdint>
#include <string>
#include <vector>

class PtyPeer {
 public:
  PtyPeer() = default;
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  // Empty on success, else why not.
  std::string Connect();
  // The reply line; "error ..." also when the connection fails.
  std::string Command(const std::string& line);
  bool Accepts(const std::string& line) { return Command(line).compare(0, 2, "ok") == 0; }

  bool Add(int device) { return Accepts("add " + std::to_string(device)); }
  bool Remove(int device) { return Accepts("remove " + std::to_string(device)); }
  bool Send(int device, const std::vector<uint8_t>& bytes);
  // What the program wrote to the device: COUNT bytes, or fewer once
  // milliseconds have passed.
  std::vector<uint8_t> Receive(int device, size_t count, int milliseconds);
  // "BAUD BITS PARITY STOP" as the terminal sees it, e.g. "115200 8 N 1".
  std::string Settings(int device);

 private:
  SOCKET socket_ = INVALID_SOCKET;
  std::string input_;
};
