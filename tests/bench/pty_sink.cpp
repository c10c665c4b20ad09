// bench-pty-sink: the far end of the serial throughput benchmark.
//
//   bench-pty-sink --prefix WINEPREFIX --number NN --ready-file FILE [--timeout S]
//
// Presents a pseudo-terminal to the prefix as dosdevices/wceusbsh0NN, set up
// as the virtual phone sets up its own (raw, slave held open), and swallows
// whatever the program writes as fast as it can. The program's bulk bytes
// never contain '!'; four-byte commands ending in '!' are answered at once:
//   "PNG!"  answered "PON!" (every byte before it has been read)
//   "BYE!"  ends the sink
// Writes FILE once the link exists. Exit 0 after "BYE!", 1 on a time-out or a
// failed read, 3 when the set-up fails.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string prefix;
  int number = -1;
  std::string readyFile;
  double timeoutSeconds = 600;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--prefix") {
      options.prefix = value;
    } else if (name == "--number") {
      options.number = std::atoi(value);
    } else if (name == "--ready-file") {
      options.readyFile = value;
    } else if (name == "--timeout") {
      options.timeoutSeconds = std::atof(value);
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !options.prefix.empty() && options.number >= 0 && options.number < 32 &&
         !options.readyFile.empty();
}

bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EAGAIN) {
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: bench-pty-sink --prefix WINEPREFIX --number NN --ready-file FILE "
                 "[--timeout S]\n");
    return 2;
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slaveName[256];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slaveName, sizeof slaveName) != 0) {
    std::perror("pseudo-terminal");
    return 3;
  }
  // Held for the sink's life: once every slave descriptor is closed, reads on
  // the master fail.
  int slave = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw;
  if (slave < 0 || tcgetattr(slave, &raw) != 0) {
    std::perror(slaveName);
    return 3;
  }
  cfmakeraw(&raw);
  cfsetispeed(&raw, B115200);
  cfsetospeed(&raw, B115200);
  if (tcsetattr(slave, TCSANOW, &raw) != 0 ||
      fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
    std::perror("raw mode");
    return 3;
  }
  char linkName[32];
  std::snprintf(linkName, sizeof linkName, "/dosdevices/wceusbsh0%02d", options.number);
  const std::string link = options.prefix + linkName;
  unlink(link.c_str());
  if (symlink(slaveName, link.c_str()) != 0) {
    std::perror(link.c_str());
    return 3;
  }
  FILE* ready = std::fopen(options.readyFile.c_str(), "w");
  if (ready == nullptr || std::fprintf(ready, "%s %s\n", link.c_str(), slaveName) < 0 ||
      std::fclose(ready) != 0) {
    std::perror(options.readyFile.c_str());
    unlink(link.c_str());
    return 3;
  }

  const auto deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<long>(options.timeoutSeconds * 1000));
  static uint8_t buffer[65536];
  char carry[4] = {};  // the last four bytes of the reads before, oldest first
  uint64_t total = 0;
  int result = 1;
  while (Clock::now() < deadline) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
    // Only a '!' can end a command, and bulk bytes hold none.
    bool bye = false;
    const uint8_t* end = buffer + n;
    for (const uint8_t* at = buffer; !bye;) {
      at = static_cast<const uint8_t*>(std::memchr(at, '!', static_cast<size_t>(end - at)));
      if (at == nullptr) break;
      char word[4];
      for (int k = 0; k < 4; ++k) {
        const std::ptrdiff_t position = (at - buffer) - 3 + k;
        word[k] = position >= 0 ? static_cast<char>(buffer[position]) : carry[4 + position];
      }
      if (std::memcmp(word, "PNG!", 4) == 0 && !WriteAll(master, "PON!", 4)) bye = true;
      if (std::memcmp(word, "BYE!", 4) == 0) {
        bye = true;
        result = 0;
      }
      ++at;
    }
    if (bye) break;
    for (int k = 0; k < 4; ++k) {
      const std::ptrdiff_t position = n - 4 + k;
      carry[k] = position >= 0 ? static_cast<char>(buffer[position]) : carry[k + n];
    }
  }
  std::printf("sink: %llu bytes\n", static_cast<unsigned long long>(total));
  unlink(link.c_str());
  close(master);
  close(slave);
  return result;
}
