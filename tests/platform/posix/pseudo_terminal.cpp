/*
 * Opens a pseudo-terminal pair and moves exact byte counts over its master end, looping because
 * one read or write may carry fewer bytes than asked. A failed open and CloseMaster both leave
 * master_ at -1, which ok() reports and which keeps the destructor from closing a descriptor
 * twice. Send blocks for as long as the terminal is full, while Receive bounds each wait.
 */
#include "tests/platform/posix/pseudo_terminal.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// A transport that stops sending fails the test instead of holding it up.
constexpr int RECEIVE_LIMIT_MS = 10000;

}  // namespace

PseudoTerminal::PseudoTerminal() {
  char name[128];
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  slavePath_ = name;
}

PseudoTerminal::~PseudoTerminal() {
  CloseMaster();
  if (slave_ >= 0) close(slave_);
}

bool PseudoTerminal::Send(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = write(master_, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

bool PseudoTerminal::Receive(std::vector<uint8_t>& bytes, size_t count, size_t piece,
                             uint32_t pauseMs) {
  bytes.assign(count, 0);
  size_t done = 0;
  while (done < count) {
    pollfd ready = {master_, POLLIN, 0};
    if (poll(&ready, 1, RECEIVE_LIMIT_MS) != 1) return false;
    // With count 10000 and piece 4096, full reads take 4096, 4096 and 1808 bytes, so nothing past
    // count is consumed.
    const size_t want = count - done < piece ? count - done : piece;
    const ssize_t got = read(master_, bytes.data() + done, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return true;
}

void PseudoTerminal::CloseMaster() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}
