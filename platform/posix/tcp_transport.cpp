#include "platform/posix/tcp_transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/posix/clock_posix.h"
#include "platform/posix/descriptor_write.h"

namespace {

// One try of the engine's open loop never hangs on a host that does not
// answer; the engine tries again.
constexpr uint32_t CONNECT_LIMIT_MS = 2000;
// A peer that vanishes without closing ends the blocking read within about
// half a minute instead of the system's two hours.
constexpr int KEEPALIVE_IDLE_S = 10;
constexpr int KEEPALIVE_INTERVAL_S = 5;
constexpr int KEEPALIVE_PROBES = 3;
constexpr uint32_t PORT_DIGITS_MAX = 5;

void SetOption(int socket, int level, int name, int value) {
  setsockopt(socket, level, name, &value, sizeof value);
}

// A name lookup on a thread of its own, so that the caller can give up on it
// at its limit; a lookup given up on ends in the background.
struct Lookup {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  int result = EAI_AGAIN;
  addrinfo* found = nullptr;
  ~Lookup() {
    if (found != nullptr) freeaddrinfo(found);
  }
};

// The addresses of host, or null with the reason; within limitMs.
addrinfo* LookUpWithin(const std::string& host, uint16_t port, uint32_t limitMs,
                       std::string& reason) {
  auto lookup = std::make_shared<Lookup>();
  const std::string service = std::to_string(port);
  try {
    std::thread([lookup, host, service] {
      addrinfo hints = {};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_NUMERICSERV;
      addrinfo* found = nullptr;
      const int result = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
      std::lock_guard<std::mutex> hold(lookup->lock);
      lookup->result = result;
      lookup->found = found;
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    reason = "no thread for the name lookup";
    return nullptr;
  }
  std::unique_lock<std::mutex> hold(lookup->lock);
  if (!lookup->done.wait_for(hold, std::chrono::milliseconds(limitMs),
                             [&] { return lookup->finished; })) {
    reason = "the name " + host + " was not found in time";
    return nullptr;
  }
  if (lookup->result != 0) {
    reason = std::string(gai_strerror(lookup->result));
    return nullptr;
  }
  addrinfo* found = lookup->found;
  lookup->found = nullptr;
  return found;
}

// A connected socket, or -1 with errno set when the address refuses or does
// not answer within limitMs (ETIMEDOUT).
int ConnectWithin(const addrinfo& address, uint32_t limitMs) {
  const int socket = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              address.ai_protocol);
  if (socket < 0) return -1;
  // An interrupted connect goes on in the background, like one in progress.
  if (connect(socket, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS &&
      errno != EINTR) {
    const int error = errno;
    close(socket);
    errno = error;
    return -1;
  }
  PosixClock clock;
  const uint32_t start = clock.NowMs();
  for (;;) {
    const uint32_t elapsed = clock.NowMs() - start;
    pollfd ready = {socket, POLLOUT, 0};
    const int outcome =
        elapsed >= limitMs ? 0 : poll(&ready, 1, static_cast<int>(limitMs - elapsed));
    if (outcome < 0 && errno == EINTR) continue;
    int error = 0;
    socklen_t size = sizeof error;
    if (outcome == 0) {
      error = ETIMEDOUT;
    } else if (outcome < 0 || getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
      error = errno;
    }
    if (error != 0) {
      close(socket);
      errno = error;
      return -1;
    }
    return socket;
  }
}

}  // namespace

bool TcpTransport::Open() {
  Close();
  problem_.clear();
  cancel_.Clear();
  SetTransferProblem(std::string());
  PosixClock clock;
  const uint32_t start = clock.NowMs();
  const uint32_t limit = openLimitMs_ < CONNECT_LIMIT_MS ? openLimitMs_ : CONNECT_LIMIT_MS;
  std::string reason;
  addrinfo* found = LookUpWithin(host_, port_, limit, reason);
  if (found == nullptr) {
    problem_ = Name() + ": " + reason;
    return false;
  }
  int error = ETIMEDOUT;
  for (const addrinfo* address = found; address != nullptr && socket_ < 0;
       address = address->ai_next) {
    const uint32_t elapsed = clock.NowMs() - start;
    if (elapsed >= limit) break;
    socket_ = ConnectWithin(*address, limit - elapsed);
    if (socket_ < 0) error = errno;
  }
  freeaddrinfo(found);
  if (socket_ < 0) {
    problem_ = Name() + ": " + strerror(error);
    return false;
  }
  // Each write leaves at once: the boot loader's markers are tiny.
  SetOption(socket_, IPPROTO_TCP, TCP_NODELAY, 1);
  SetOption(socket_, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
  SetOption(socket_, IPPROTO_TCP, TCP_KEEPIDLE, KEEPALIVE_IDLE_S);
  SetOption(socket_, IPPROTO_TCP, TCP_KEEPINTVL, KEEPALIVE_INTERVAL_S);
  SetOption(socket_, IPPROTO_TCP, TCP_KEEPCNT, KEEPALIVE_PROBES);
#endif
  return true;
}

bool TcpTransport::SetLineState(uint16_t) { return socket_ >= 0; }

std::string TcpTransport::Name() const {
  const bool bracketed = host_.find(':') != std::string::npos;
  return "tcp:" + (bracketed ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void TcpTransport::Close() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

void TcpTransport::SetTransferProblem(const std::string& text) {
  std::lock_guard<std::mutex> hold(transferLock_);
  transferProblem_ = text;
}

std::string TcpTransport::ProblemText() {
  std::lock_guard<std::mutex> hold(transferLock_);
  return transferProblem_;
}

bool TcpTransport::Read(uint8_t* buffer, uint32_t length, uint32_t& received) {
  received = 0;
  if (socket_ < 0 || length == 0) return false;
  while (!cancel_.Fired()) {
    const ssize_t got = recv(socket_, buffer, length, 0);
    if (got > 0) {
      received = static_cast<uint32_t>(got);
      return true;
    }
    if (got == 0) {
      SetTransferProblem(Name() + ": the phone closed the connection");
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      const std::string words = ErrnoWords(errno);  // before anything else can set it
      SetTransferProblem(Name() + ": reading failed: " + words);
      return false;
    }
    // No time limit: the read ends when bytes come, the peer goes away or a
    // cancel comes.
    pollfd ready[2] = {{socket_, POLLIN, 0}, {cancel_.descriptor(), POLLIN, 0}};
    const bool withCancel = cancel_.descriptor() >= 0;
    if (poll(ready, withCancel ? 2 : 1, withCancel ? -1 : CANCEL_POLL_MS) < 0 && errno != EINTR) {
      const std::string words = ErrnoWords(errno);
      SetTransferProblem(Name() + ": waiting for bytes failed: " + words);
      return false;
    }
  }
  return false;
}

bool TcpTransport::Write(const uint8_t* buffer, uint32_t length) {
  std::string problem;
  if (WriteAllBytes(socket_, DescriptorKind::SOCKET, buffer, length, WRITE_STALL_LIMIT_MS, cancel_,
                    problem)) {
    return true;
  }
  if (!problem.empty()) SetTransferProblem(Name() + ": writing failed: " + problem);
  return false;
}

bool ParseTcpPort(const std::string& text, std::string& host, uint16_t& port) {
  static const std::string PREFIX = "tcp:";
  if (text.compare(0, PREFIX.size(), PREFIX) != 0) return false;
  const size_t colon = text.rfind(':');
  if (colon < PREFIX.size()) return false;
  std::string name = text.substr(PREFIX.size(), colon - PREFIX.size());
  // Only brackets may hold the colons of an IPv6 address.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  else if (name.find(':') != std::string::npos)
    return false;
  if (name.empty() || name.find_first_of("[]") != std::string::npos) return false;
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > PORT_DIGITS_MAX) return false;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  host = name;
  port = static_cast<uint16_t>(value);
  return true;
}
