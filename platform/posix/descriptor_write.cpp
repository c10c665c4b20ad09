#include "platform/posix/descriptor_write.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/clock_posix.h"

namespace {

// A pseudo-terminal can gain room without waking a poll for it: the write is
// tried again at least this often.
constexpr uint32_t RETRY_MS = 100;

ssize_t WriteSome(int descriptor, DescriptorKind kind, const uint8_t* bytes, uint32_t count) {
  if (kind == DescriptorKind::SOCKET) return send(descriptor, bytes, count, MSG_NOSIGNAL);
  return write(descriptor, bytes, count);
}

}  // namespace

std::string StallWords(uint32_t stallMs) {
  return "the device took no byte for " + std::to_string(stallMs / 1000) + " s";
}

bool WriteAllBytes(int descriptor, DescriptorKind kind, const uint8_t* buffer, uint32_t length,
                   uint32_t stallMs, const CancelEvent& cancel, std::string& problem) {
  problem.clear();
  if (descriptor < 0) return false;
  PosixClock clock;
  uint32_t sent = 0;
  uint32_t lastProgress = clock.NowMs();
  while (sent < length) {
    if (cancel.Fired()) return false;
    const ssize_t count = WriteSome(descriptor, kind, buffer + sent, length - sent);
    if (count > 0) {
      sent += static_cast<uint32_t>(count);
      lastProgress = clock.NowMs();
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    // A write that takes nothing without saying why would repeat for good.
    if (count == 0) {
      problem = "the device took nothing without saying why";
      return false;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      problem = ErrnoWords(errno);
      return false;
    }
    const uint32_t stalled = clock.NowMs() - lastProgress;
    if (stalled >= stallMs) {
      problem = StallWords(stallMs);
      return false;
    }
    const uint32_t left = stallMs - stalled;
    pollfd ready = {descriptor, POLLOUT, 0};
    const int outcome = poll(&ready, 1, static_cast<int>(left < RETRY_MS ? left : RETRY_MS));
    if (outcome < 0 && errno != EINTR) {
      problem = ErrnoWords(errno);
      return false;
    }
    // A hang-up or error with no room to write cannot end in progress.
    if (outcome > 0 && (ready.revents & POLLOUT) == 0) {
      problem = (ready.revents & POLLHUP) != 0 ? "hang-up" : "the device reports an error";
      return false;
    }
  }
  return true;
}
