/*
 * Drives a helper process over loopback TCP with a line protocol: one command line out, one reply
 * line back. Connect reads the port from a file, opens the socket and sends a first reset; the
 * other calls need that socket. Send, Receive and Settings build a command and pass it through
 * Command, which keeps bytes that came after a reply's newline in input_ for the next call.
 */
#include "tests/platform/win32/pty_peer_client.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 15];
  }
  return text;
}

std::vector<uint8_t> Unhex(const std::string& text) {
  std::vector<uint8_t> bytes;
  // An odd last digit is dropped: "4f5" gives the one byte 0x4f.
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

}  // namespace

PtyPeer::~PtyPeer() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

std::string PtyPeer::Connect() {
  const char* portFile = getenv("ORLIX_PTY_PEER_PORT_FILE");
  if (!portFile) return "ORLIX_PTY_PEER_PORT_FILE is not set (pty_peer fixture)";
  // /tmp/port becomes Z:/tmp/port; a path without a leading slash is used as it is.
  std::string path = portFile[0] == '/' ? std::string("Z:") + portFile : portFile;
  FILE* file = fopen(path.c_str(), "r");
  unsigned port = 0;
  bool read = file && fscanf(file, "%u", &port) == 1;
  if (file) fclose(file);
  if (!read) return "no pty-peer port in " + path;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return "WSAStartup failed";
  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket_ == INVALID_SOCKET ||
      connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    return "cannot connect to pty-peer on port " + std::to_string(port);
  BOOL noDelay = TRUE;
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&noDelay), sizeof(noDelay));
  return Accepts("reset") ? "" : "pty-peer does not answer";
}

std::string PtyPeer::Command(const std::string& line) {
  std::string out = line + "\n";
  // send may take only part of the line, so each pass goes on from what was sent.
  for (size_t sent = 0; sent < out.size();) {
    int count = send(socket_, out.data() + sent, static_cast<int>(out.size() - sent), 0);
    if (count <= 0) return "error connection lost";
    sent += static_cast<size_t>(count);
  }
  for (;;) {
    size_t end = input_.find('\n');
    if (end != std::string::npos) {
      std::string reply = input_.substr(0, end);
      input_.erase(0, end + 1);
      return reply;
    }
    char buffer[65536];
    int count = recv(socket_, buffer, sizeof(buffer), 0);
    if (count <= 0) return "error connection lost";
    input_.append(buffer, static_cast<size_t>(count));
  }
}

bool PtyPeer::Send(int device, const std::vector<uint8_t>& bytes) {
  return Accepts("send " + std::to_string(device) + " " + Hex(bytes));
}

std::vector<uint8_t> PtyPeer::Receive(int device, size_t count, int milliseconds) {
  std::string reply = Command("recv " + std::to_string(device) + " " + std::to_string(count) + " " +
                              std::to_string(milliseconds));
  // A refused command and a lost connection give the same empty result as no bytes at all.
  if (reply.compare(0, 3, "ok ") != 0) return {};
  return Unhex(reply.substr(3));
}

std::string PtyPeer::Settings(int device) {
  std::string reply = Command("settings " + std::to_string(device));
  // A failing reply comes back whole, so a comparison with the expected settings prints the error.
  return reply.compare(0, 3, "ok ") == 0 ? reply.substr(3) : reply;
}
