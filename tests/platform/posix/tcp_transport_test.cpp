// The TCP transport against a listener of the test's own on loopback: exact
// bytes both ways, the peer's close, an address nobody answers, and the
// tcp:HOST:PORT text.
#include "platform/posix/tcp_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include "tests/support/pattern_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t CHUNK = 8192;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A listening socket on a loopback address and a port the system chose.
class Listener {
 public:
  explicit Listener(int family, int backlog = 4) {
    socket_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return;
    sockaddr_storage address = {};
    socklen_t size = 0;
    if (family == AF_INET6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      size = sizeof v6;
    } else {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof v4;
    }
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(socket_, backlog) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      Stop();
      return;
    }
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                     : reinterpret_cast<sockaddr_in&>(address).sin_port);
  }
  ~Listener() { Stop(); }

  bool ok() const { return socket_ >= 0; }
  uint16_t port() const { return port_; }
  // The next connection, or -1 when none comes within 5 s.
  int Accept() {
    pollfd ready = {socket_, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return -1;
    return accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  void Stop() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
  }

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
};

bool SendAll(int socket, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

// False when no byte comes for 10 s, so a transport that stops sending fails
// the test instead of holding it up.
bool ReceiveAll(int socket, std::vector<uint8_t>& bytes, size_t count) {
  bytes.assign(count, 0);
  size_t done = 0;
  while (done < count) {
    pollfd ready = {socket, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) return false;
    const ssize_t got = recv(socket, bytes.data() + done, count - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Every read brings bytes: the route has no empty reads.
bool ReadExactly(TcpTransport& transport, std::vector<uint8_t>& bytes, size_t count) {
  bytes.clear();
  std::vector<uint8_t> chunk(CHUNK);
  while (bytes.size() < count) {
    uint32_t received = 0;
    if (!transport.Read(chunk.data(), CHUNK, received) || received == 0 || received > CHUNK)
      return false;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + received);
  }
  return bytes.size() == count;
}

// Exact bytes both ways over one connection, then the peer closes.
void ExchangeAndHangUp(TcpTransport& transport, Listener& listener) {
  ASSERT_TRUE(transport.Open());
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(transport.SetLineState(2));
  EXPECT_TRUE(transport.SetLineState(3));

  const std::vector<uint8_t> down = PatternBytes(100000, 1);
  auto sent = std::async(std::launch::async, [&] { return SendAll(peer, down); });
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadExactly(transport, got, down.size()));
  ASSERT_TRUE(sent.get());
  EXPECT_EQ(down, got);

  const std::vector<uint8_t> up = PatternBytes(1 << 20, 2);
  std::vector<uint8_t> arrived;
  auto taken = std::async(std::launch::async, [&] { return ReceiveAll(peer, arrived, up.size()); });
  EXPECT_TRUE(transport.Write(up.data(), static_cast<uint32_t>(up.size())));
  ASSERT_TRUE(taken.get());
  EXPECT_EQ(up, arrived);

  close(peer);
  std::vector<uint8_t> chunk(CHUNK);
  uint32_t received = 99;
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
  EXPECT_EQ(0u, received);
  EXPECT_EQ(transport.Name() + ": the phone closed the connection", transport.ProblemText());
  // Writing to a closed peer fails, at the latest once it has answered with a
  // reset, and raises no SIGPIPE.
  bool failed = false;
  for (int attempt = 0; attempt < 100 && !failed; ++attempt) {
    failed = !transport.Write(chunk.data(), CHUNK);
  }
  EXPECT_TRUE(failed);
  transport.Close();
  transport.Close();
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
  EXPECT_FALSE(transport.SetLineState(3));
}

TEST(TcpTransport, CarriesExactBytesAndEndsWhenThePeerCloses) {
  Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok());
  TcpTransport numeric("127.0.0.1", listener.port());
  ExchangeAndHangUp(numeric, listener);
  // A name goes through the resolver; "localhost" may name ::1 first, which
  // nobody listens on here.
  TcpTransport named("localhost", listener.port());
  ExchangeAndHangUp(named, listener);
}

// A read without a time limit ends at a cancel from another thread, and so
// does every later one until the next Open; a cancel is no problem of the link.
TEST(TcpTransport, CancelEndsAReadWithoutALimit) {
  Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok());
  TcpTransport transport("127.0.0.1", listener.port());
  ASSERT_TRUE(transport.Open());
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  std::vector<uint8_t> chunk(CHUNK);
  auto reading = std::async(std::launch::async, [&] {
    uint32_t received = 0;
    return transport.Read(chunk.data(), CHUNK, received);
  });
  EXPECT_EQ(std::future_status::timeout, reading.wait_for(std::chrono::milliseconds(200)));
  transport.Cancel();
  ASSERT_EQ(std::future_status::ready, reading.wait_for(std::chrono::seconds(2)));
  EXPECT_FALSE(reading.get());
  uint32_t received = 0;
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
  EXPECT_FALSE(transport.Write(chunk.data(), 4));
  EXPECT_EQ("", transport.ProblemText());
  close(peer);
}

TEST(TcpTransport, CarriesBytesOverIpv6) {
  Listener listener(AF_INET6);
  if (!listener.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  std::string host;
  uint16_t port = 0;
  ASSERT_TRUE(ParseTcpPort("tcp:[::1]:" + std::to_string(listener.port()), host, port));
  TcpTransport transport(host, port);
  ExchangeAndHangUp(transport, listener);
}

// Open on an open transport drops the old connection and makes a new one.
TEST(TcpTransport, OpenAgainReconnects) {
  Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok());
  TcpTransport transport("127.0.0.1", listener.port());
  ASSERT_TRUE(transport.Open());
  const int first = listener.Accept();
  ASSERT_GE(first, 0);
  ASSERT_TRUE(transport.Open());
  const int second = listener.Accept();
  ASSERT_GE(second, 0);
  uint8_t byte = 0;
  EXPECT_EQ(0, recv(first, &byte, 1, 0));
  const std::vector<uint8_t> marker = {'R', 'D', 'Y', '!'};
  ASSERT_TRUE(SendAll(second, marker));
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadExactly(transport, got, marker.size()));
  EXPECT_EQ(marker, got);
  close(first);
  close(second);
}

// A refused connection fails at once, without waiting out the connect limit.
TEST(TcpTransport, OpenFailsAtOnceWithNobodyListening) {
  uint16_t port = 0;
  {
    Listener listener(AF_INET);
    ASSERT_TRUE(listener.ok());
    port = listener.port();
  }
  TcpTransport transport("127.0.0.1", port);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(transport.Open());
  EXPECT_LT(MillisecondsSince(start), 1500);
  std::vector<uint8_t> chunk(CHUNK);
  uint32_t received = 0;
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
  EXPECT_FALSE(transport.Write(chunk.data(), 4));
}

// A listener whose queue is full drops new connection requests unanswered:
// Open gives up at its limit of about 2 s.
TEST(TcpTransport, OpenGivesUpOnAHostThatDoesNotAnswer) {
  Listener listener(AF_INET, 0);
  ASSERT_TRUE(listener.ok());
  TcpTransport filler("127.0.0.1", listener.port());
  ASSERT_TRUE(filler.Open());
  TcpTransport transport("127.0.0.1", listener.port());
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(transport.Open());
  const long long took = MillisecondsSince(start);
  EXPECT_GE(took, 1500);
  EXPECT_LE(took, 5000);
}

TEST(TcpTransport, ParsesTcpPortText) {
  struct Case {
    const char* text;
    bool accepted;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"tcp:127.0.0.1:5000", true, "127.0.0.1", 5000},
      {"tcp:localhost:1", true, "localhost", 1},
      {"tcp:phone.example:65535", true, "phone.example", 65535},
      {"tcp:[::1]:5000", true, "::1", 5000},
      {"tcp:[fe80::1%eth0]:0080", true, "fe80::1%eth0", 80},
      {"tcp:host:0", false, "", 0},
      {"tcp:host:65536", false, "", 0},
      {"tcp:host:99999999999", false, "", 0},
      {"tcp:host:", false, "", 0},
      {"tcp:host:+80", false, "", 0},
      {"tcp:host:80a", false, "", 0},
      {"tcp:host: 80", false, "", 0},
      {"tcp:host", false, "", 0},
      {"tcp::5000", false, "", 0},
      {"tcp:[]:5000", false, "", 0},
      {"tcp:::1:5000", false, "", 0},
      {"tcp:[::1:5000", false, "", 0},
      {"tcp:[::1]x:5000", false, "", 0},
      {"udp:host:5000", false, "", 0},
      {"TCP:host:5000", false, "", 0},
      {"host:5000", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host = "unchanged";
    uint16_t port = 7;
    EXPECT_EQ(c.accepted, ParseTcpPort(c.text, host, port)) << c.text;
    EXPECT_EQ(c.accepted ? c.host : "unchanged", host) << c.text;
    EXPECT_EQ(c.accepted ? c.port : 7, port) << c.text;
  }
}

}  // namespace
