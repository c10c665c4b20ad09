/*
 * Listens on the loopback address and carries an accepted connection as a phone link. Listen must
 * succeed before Accept, which hands a bare descriptor to the caller; a TcpLink built on it closes
 * it. The link keeps a reference to the listener, which must outlive it. Sockets are non-blocking,
 * so Accept waits in WaitReadable, under the caller's deadline.
 */
#include "tools/virtual-phone/tcp_route.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

TcpListener::~TcpListener() {
  if (fd_ >= 0) close(fd_);
}

bool TcpListener::Listen(uint16_t port, std::string& error) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 4) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  // With port 0 the system picks the number, so it is read back from the bound socket.
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  return true;
}

IoStatus TcpListener::Accept(Deadline until, int& connection) {
  for (;;) {
    connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection >= 0) {
      // Each write leaves as its own segment, so split markers stay split.
      int on = 1;
      setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return IoStatus::OK;
    }
    // A client that gave up before being accepted is no failure of the listener, so the next one
    // is tried.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::FAILED;
    bool unused = false;
    IoStatus waited = WaitReadable(fd_, until, -1, unused);
    if (waited != IoStatus::OK) return waited;
  }
}

void TcpLink::Finish() {
  if (fd_ < 0) return;
  // Unread input would turn the close into a reset, which may discard the
  // answers still on their way; take it first.
  shutdown(fd_, SHUT_WR);
  uint8_t sink[4096];
  size_t got = 0;
  while (TakePending(fd_, sink, sizeof sink, got) == IoStatus::OK && got > 0) {
  }
  HangUp();
}

void TcpLink::HangUp() {
  if (fd_ >= 0) close(fd_);
  // The -1 lets Finish, HangUp and the destructor follow one another without closing a descriptor
  // number that has since been reused.
  fd_ = -1;
}
