#include "platform/posix/cancel_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

CancelEvent::CancelEvent() : descriptor_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelEvent::~CancelEvent() {
  if (descriptor_ >= 0) close(descriptor_);
}

void CancelEvent::Fire() {
  fired_.store(true, std::memory_order_release);
  if (descriptor_ < 0) return;
  const uint64_t one = 1;
  // A full counter is readable already; nothing else can go wrong here.
  while (write(descriptor_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void CancelEvent::Clear() {
  fired_.store(false, std::memory_order_release);
  if (descriptor_ < 0) return;
  uint64_t count = 0;
  while (read(descriptor_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

std::string ErrnoWords(int error) {
  const char* name = strerrorname_np(error);
  return std::string(strerror(error)) + " (" + (name != nullptr ? name : std::to_string(error)) +
         ")";
}
