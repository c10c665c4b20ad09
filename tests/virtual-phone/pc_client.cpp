/*
 * Plays the PC's side of an installation against a phone reached by TCP or a serial line. Both
 * sides talk in 4-byte markers, some followed by a 32-bit little-endian status or a block of data.
 * Incoming bytes pass through Fill into pending_, and WaitMarker and ReadStatus take from its
 * front, so what arrives early waits for the next call. RunInstallation sends the layout, then the
 * partitions' blocks, and stops at the first refused, late or missing answer; result.end says
 * where.
 */
#include "tests/virtual-phone/pc_client.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tools/virtual-phone/phone_checksum.h"

namespace {

// Guards against a phone that never answers; a correct run needs far less.
constexpr int WAIT_LIMIT_MS = 20000;

void PutLittleEndian32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The block is a 12-byte header and 16 slots of 28 bytes: 12 + 448 = 460. Bytes not written stay
// zero; a name of 16 bytes or more fills its field without a terminator.
std::vector<uint8_t> LayoutBytes(const std::vector<TestPartition>& partitions) {
  std::vector<uint8_t> block(460, 0);
  for (size_t i = 0; i < partitions.size() && i < 16; ++i) {
    const TestPartition& p = partitions[i];
    uint8_t* slot = &block[12 + 28 * i];
    std::memcpy(slot, p.name.data(), p.name.size() < 16 ? p.name.size() : 16);
    PutLittleEndian32(slot + 16, p.size);
    PutLittleEndian32(slot + 20, static_cast<uint32_t>(p.data.size()));
    slot[24] = p.flags;
    slot[25] = p.type;
  }
  PutLittleEndian32(&block[4], static_cast<uint32_t>(partitions.size()));
  PutLittleEndian32(&block[8], 5);
  // Comes after the slots are filled, as it covers those 448 bytes; the header words at 4 and 8
  // are outside it.
  PutLittleEndian32(&block[0], PhoneChecksum(&block[12], 448));
  return block;
}

int PcClient::ConnectTcp(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

int PcClient::OpenSerial(const std::string& path) {
  // The line settings are left as the phone made them: it owes a raw line.
  return open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

PcClient::~PcClient() {
  if (fd_ >= 0) close(fd_);
}

bool PcClient::Send(const void* bytes, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    // A phone that hung up must fail the write, not end the test with SIGPIPE.
    ssize_t n = send(fd_, p, length, MSG_NOSIGNAL);
    // send works on sockets only, so a serial line falls back to write. The EINTR check comes
    // after this line and so covers both calls.
    if (n < 0 && errno == ENOTSOCK) n = write(fd_, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The time limit applies to one wait for more bytes, not to a whole marker or run.
PcClient::Got PcClient::Fill() {
  pollfd p = {fd_, POLLIN, 0};
  int ready = poll(&p, 1, WAIT_LIMIT_MS);
  if (ready == 0) return Got::TIMEOUT;
  uint8_t chunk[8192];
  ssize_t n = read(fd_, chunk, sizeof chunk);
  if (n <= 0) return Got::CLOSED;  // end of stream, or EIO once the phone closed its pty
  pending_.insert(pending_.end(), chunk, chunk + n);
  return Got::OK;
}

PcClient::Got PcClient::WaitMarker(const char* marker) {
  int state = 0;
  for (;;) {
    while (pending_.empty()) {
      Got got = Fill();
      if (got != Got::OK) return got;
    }
    uint8_t b = pending_.front();
    pending_.erase(pending_.begin());
    // Bytes before the marker are dropped; those after it stay in pending_, where ReadStatus finds
    // the status.
    state = b == static_cast<uint8_t>(marker[state]) ? state + 1 : 0;
    if (state == 4) return Got::OK;
  }
}

PcClient::Got PcClient::ReadStatus(uint32_t& value) {
  while (pending_.size() < 4) {
    Got got = Fill();
    if (got != Got::OK) return got;
  }
  value = 0;
  // Starts with the last byte, the highest: 01 00 00 00 gives 1.
  for (int i = 3; i >= 0; --i) value = value << 8 | pending_[i];
  pending_.erase(pending_.begin(), pending_.begin() + 4);
  return Got::OK;
}

// Throws away what arrives until the line closes or stays silent for the limit, so the result is
// CLOSED or TIMEOUT, not OK.
PcClient::Got PcClient::WaitClosed() {
  for (;;) {
    pending_.clear();
    Got got = Fill();
    if (got != Got::OK) return got;
  }
}

namespace {

// Turns a failed read into false and a text in result.end, such as "timeout at NXT! 2:0" for
// partition 2, block 0, so the caller can chain steps with || and return at once. It keeps
// references, so both objects must outlive it.
class Installation {
 public:
  Installation(PcClient& pc, PcResult& result) : pc_(pc), result_(result) {}

  // False when the installer stops; result.end tells where.
  bool Marker(const char* marker, const std::string& where = "") {
    return Check(pc_.WaitMarker(marker), std::string(marker, 4) + where);
  }
  bool Status(const char* marker, const std::string& where, uint32_t& value) {
    return Check(pc_.ReadStatus(value), std::string(marker, 4) + " status" + where);
  }
  bool Judged(const std::string& name, const std::string& where, uint32_t value) {
    if (value == 1) return true;
    result_.end = name + where + " " + std::to_string(value);
    return false;
  }

 private:
  bool Check(PcClient::Got got, const std::string& what) {
    if (got == PcClient::Got::OK) return true;
    result_.end = (got == PcClient::Got::CLOSED ? "closed at " : "timeout at ") + what;
    return false;
  }

  PcClient& pc_;
  PcResult& result_;
};

}  // namespace

PcResult RunInstallation(PcClient& pc, const std::vector<TestPartition>& partitions,
                         const PcFaults& faults) {
  PcResult result;
  Installation run(pc, result);
  // One byte per write, so the phone may get the marker in pieces.
  for (const char* c = "STR!"; *c != 0; ++c) pc.Send(c, 1);
  uint32_t status = 0;
  if (!run.Marker("RDY!") || !run.Marker("DID!") || !run.Status("DID!", "", result.deviceId)) {
    return result;
  }
  std::vector<uint8_t> layout = LayoutBytes(partitions);
  // Changes the stored checksum, not the table, so the two disagree.
  if (faults.badLayoutChecksum) layout[0] ^= 0x01;
  pc.SendMarker("CFG!");
  pc.Send(layout.data(), layout.size());
  if (!run.Marker("CFN!") || !run.Status("CFN!", "", status) || !run.Judged("cfn", "", status)) {
    return result;
  }
  for (size_t i = 0; i < partitions.size(); ++i) {
    const TestPartition& p = partitions[i];
    // Empty partitions are in the layout but get no PRT! marker; i still counts them, so the
    // numbers in result.end match the list.
    if (p.data.empty()) continue;
    uint32_t blockSize = (p.flags & 0x04) != 0 ? 524288 : 540672;
    pc.SendMarker("PRT!");
    uint32_t block = 0;
    for (size_t offset = 0; offset < p.data.size(); offset += blockSize, ++block) {
      // The last block carries the rest: 1000000 bytes in blocks of 540672 go as 540672 and
      // 459328.
      size_t n = p.data.size() - offset < blockSize ? p.data.size() - offset : blockSize;
      std::vector<uint8_t> message(4 + n);
      std::memcpy(&message[4], &p.data[offset], n);
      PutLittleEndian32(&message[0], PhoneChecksum(&message[4], n));
      if (static_cast<int>(i) == faults.badBlockPartition &&
          static_cast<int>(block) == faults.badBlock) {
        // Must follow the checksum, so that the data sent no longer matches it.
        message[4 + n / 2] ^= 0x40;
      }
      std::string where = " " + std::to_string(i) + ":" + std::to_string(block);
      if (!run.Marker("NXT!", where)) return result;
      pc.SendMarker("BLK!");
      pc.Send(message.data(), message.size());
      if (!run.Marker("EBK!", where) || !run.Status("EBK!", where, status) ||
          !run.Judged("ebk", where, status)) {
        return result;
      }
    }
    if (!run.Marker("PFM!", " " + std::to_string(i))) return result;
  }
  // The final status is not judged: whatever its value, it is reported, as in "eof 1".
  if (!run.Marker("EOF!") || !run.Status("EOF!", "", status)) return result;
  result.end = "eof " + std::to_string(status);
  return result;
}
