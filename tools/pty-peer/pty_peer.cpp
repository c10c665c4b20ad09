// pty-peer: serial devices for Windows programs under Wine, played from the
// Linux side.
//
//   pty-peer --prefix WINEPREFIX [--port-file FILE] [COMMAND ...]
//
// Device N (0..31) is a pseudo-terminal whose slave is linked as
// WINEPREFIX/dosdevices/wceusbsh0NN, which a program opens as
// \\.\WCEUSBSH0NN. The peer keeps the slave open for the device's life (the
// program's own close would otherwise make the master fail with EIO), puts
// the terminal into raw mode and starts it at 9600 baud with 2 stop bits, so
// that the settings the program applies show (a Linux pseudo-terminal always
// keeps 8 data bits and no parity, whatever is asked).
// Links of an earlier run that point into /dev/pts are removed at start.
//
// Control: the peer listens on a TCP port of 127.0.0.1 and writes the number
// to FILE once it accepts connections. Each connection sends commands, one a
// line, and gets one reply line each: "ok", "ok DATA" or "error TEXT". The
// COMMANDs given on the command line run first, as if sent. A device added
// over a connection is removed when that connection closes.
//
//   add N               present device N (a fresh terminal if it exists)
//   remove N            unlink device N and close its terminal: the program
//                       sees the device vanish, an open handle breaks
//   reset               remove every device
//   send N HEX          bytes to the program
//   recv N COUNT MS     "ok HEX": the bytes the program wrote, once COUNT have
//                       arrived or MS milliseconds have passed (then fewer)
//   settings N          "ok BAUD BITS PARITY STOP", e.g. "ok 115200 8 N 1"
//   echo N on|off       return every byte the program writes
//   pause N on|off      stop reading the terminal, so that its buffer fills
//                       and the program's writes back up
//   bridge N HOST:PORT  relay device N to a TCP port both ways (a phone
//                       simulator); ends when either side closes
//   quit                remove every device and exit
//
// Example, the demo: pty-peer --prefix ~/.wine "add 0" "bridge 0 127.0.0.1:7000"
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int DEVICE_COUNT = 32;
using Clock = std::chrono::steady_clock;

struct Connection;

struct Device {
  int master = -1;
  int slave = -1;
  std::string link;
  std::vector<uint8_t> received;  // from the program, not yet collected
  std::vector<uint8_t> toProgram;
  bool echo = false;
  bool paused = false;
  int bridge = -1;
  std::vector<uint8_t> toBridge;
  Connection* owner = nullptr;
};

struct PendingRecv {
  int device;
  size_t count;
  Clock::time_point deadline;
};

struct Connection {
  int socket = -1;
  std::string input;
  std::string output;
  std::unique_ptr<PendingRecv> pending;
  bool closing = false;
};

std::string prefix;
std::map<int, Device> devices;
std::vector<std::unique_ptr<Connection>> connections;
bool quitting = false;

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string LinkPath(int number) {
  char name[32];
  snprintf(name, sizeof(name), "wceusbsh0%02d", number);
  return prefix + "/dosdevices/" + name;
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += DIGITS[data[i] >> 4];
    text += DIGITS[data[i] & 15];
  }
  return text;
}

bool Unhex(const std::string& text, std::vector<uint8_t>& bytes) {
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    long value = strtol(pair, &end, 16);
    if (*end) return false;
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

void RemoveDevice(int number) {
  auto found = devices.find(number);
  if (found == devices.end()) return;
  Device& device = found->second;
  unlink(device.link.c_str());
  if (device.bridge >= 0) close(device.bridge);
  close(device.master);
  close(device.slave);
  devices.erase(found);
}

void RemoveStaleLinks() {
  DIR* dir = opendir((prefix + "/dosdevices").c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, "wceusbsh0", 9) != 0) continue;
    std::string path = prefix + "/dosdevices/" + entry->d_name;
    char target[256];
    ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
    if (length > 0 && strncmp(target, "/dev/pts/", 9) == 0) unlink(path.c_str());
  }
  closedir(dir);
}

std::string AddDevice(int number, Connection* owner) {
  RemoveDevice(number);
  int master = -1, slave = -1;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
    return std::string("error openpty: ") + strerror(errno);
  termios settings = {};
  tcgetattr(slave, &settings);
  cfmakeraw(&settings);
  settings.c_cflag &= ~CRTSCTS;
  settings.c_cflag |= CSTOPB | CLOCAL | CREAD;
  cfsetispeed(&settings, B9600);
  cfsetospeed(&settings, B9600);
  tcsetattr(slave, TCSANOW, &settings);
  SetNonBlocking(master);
  Device device;
  device.master = master;
  device.slave = slave;
  device.link = LinkPath(number);
  device.owner = owner;
  unlink(device.link.c_str());
  if (symlink(name, device.link.c_str()) != 0) {
    std::string error = std::string("error symlink ") + device.link + ": " + strerror(errno);
    close(master);
    close(slave);
    return error;
  }
  devices[number] = std::move(device);
  return "ok";
}

std::string Settings(const Device& device) {
  termios settings = {};
  if (tcgetattr(device.slave, &settings) != 0) return std::string("error ") + strerror(errno);
  static const struct {
    speed_t code;
    unsigned baud;
  } SPEEDS[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},    {B9600, 9600},
                {B19200, 19200},   {B38400, 38400},   {B57600, 57600},  {B115200, 115200},
                {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  speed_t code = cfgetospeed(&settings);
  unsigned baud = 0;
  for (const auto& speed : SPEEDS) {
    if (speed.code == code) baud = speed.baud;
  }
  int bits = 8;
  switch (settings.c_cflag & CSIZE) {
    case CS5:
      bits = 5;
      break;
    case CS6:
      bits = 6;
      break;
    case CS7:
      bits = 7;
      break;
    default:
      bits = 8;
      break;
  }
  char parity = !(settings.c_cflag & PARENB) ? 'N' : (settings.c_cflag & PARODD) ? 'O' : 'E';
  char reply[64];
  snprintf(reply, sizeof(reply), "ok %u %d %c %d", baud, bits, parity,
           (settings.c_cflag & CSTOPB) ? 2 : 1);
  return reply;
}

int ConnectTcp(const std::string& target) {
  size_t colon = target.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(atoi(target.c_str() + colon + 1)));
  if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &address.sin_addr) != 1) return -1;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  SetNonBlocking(fd);
  return fd;
}

bool OnOff(const std::string& word, bool& value) {
  if (word == "on")
    value = true;
  else if (word == "off")
    value = false;
  else
    return false;
  return true;
}

// Runs one command; an empty result means the reply comes later (recv).
std::string Execute(const std::string& line, Connection* connection) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "reset") {
    while (!devices.empty()) RemoveDevice(devices.begin()->first);
    return "ok";
  }
  if (command == "quit") {
    quitting = true;
    return "ok";
  }
  int number = -1;
  if (!(words >> number) || number < 0 || number >= DEVICE_COUNT)
    return "error unknown command or bad device number: " + line;
  if (command == "add") return AddDevice(number, connection);
  if (command == "remove") {
    RemoveDevice(number);
    return "ok";
  }
  auto found = devices.find(number);
  if (found == devices.end()) return "error no device " + std::to_string(number);
  Device& device = found->second;
  std::string argument;
  words >> argument;
  if (command == "send") {
    if (!Unhex(argument, device.toProgram)) return "error bad hex";
    return "ok";
  }
  if (command == "recv") {
    long wait = -1;
    if (!(words >> wait) || wait < 0 || argument.empty()) return "error usage: recv N COUNT MS";
    if (!connection) return "error recv needs a connection";
    connection->pending.reset(new PendingRecv{number, static_cast<size_t>(atol(argument.c_str())),
                                              Clock::now() + std::chrono::milliseconds(wait)});
    return "";
  }
  if (command == "settings") return Settings(device);
  if (command == "echo") return OnOff(argument, device.echo) ? "ok" : "error usage: echo N on|off";
  if (command == "pause")
    return OnOff(argument, device.paused) ? "ok" : "error usage: pause N on|off";
  if (command == "bridge") {
    if (device.bridge >= 0) close(device.bridge);
    device.bridge = ConnectTcp(argument);
    return device.bridge >= 0 ? "ok" : "error cannot connect to " + argument;
  }
  return "error unknown command: " + command;
}

// Answers a waiting recv once it can be answered.
void ServePending(Connection& connection) {
  if (!connection.pending) return;
  PendingRecv& pending = *connection.pending;
  auto found = devices.find(pending.device);
  std::vector<uint8_t>* received = found == devices.end() ? nullptr : &found->second.received;
  bool enough = received && received->size() >= pending.count;
  if (!enough && Clock::now() < pending.deadline && received) return;
  if (!received) {
    connection.output += "error no device " + std::to_string(pending.device) + "\n";
  } else {
    size_t take = received->size() < pending.count ? received->size() : pending.count;
    connection.output += (take ? "ok " + Hex(received->data(), take) : std::string("ok")) + "\n";
    received->erase(received->begin(), received->begin() + take);
  }
  connection.pending.reset();
}

void HandleInput(Connection& connection) {
  size_t end;
  while (!connection.pending && (end = connection.input.find('\n')) != std::string::npos) {
    std::string line = connection.input.substr(0, end);
    connection.input.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::string reply = Execute(line, &connection);
    if (!reply.empty()) connection.output += reply + "\n";
    ServePending(connection);
  }
}

void CloseConnection(Connection& connection) {
  close(connection.socket);
  std::vector<int> owned;
  for (auto& entry : devices) {
    if (entry.second.owner == &connection) owned.push_back(entry.first);
  }
  for (int number : owned) RemoveDevice(number);
}

void Flush(int fd, std::vector<uint8_t>& queue) {
  while (!queue.empty()) {
    ssize_t written = write(fd, queue.data(), queue.size());
    if (written <= 0) return;
    queue.erase(queue.begin(), queue.begin() + written);
  }
}

void PumpDevice(Device& device, short masterEvents, short bridgeEvents) {
  if (masterEvents & POLLIN) {
    uint8_t buffer[65536];
    ssize_t count = read(device.master, buffer, sizeof(buffer));
    if (count > 0) {
      if (device.echo) device.toProgram.insert(device.toProgram.end(), buffer, buffer + count);
      if (device.bridge >= 0) device.toBridge.insert(device.toBridge.end(), buffer, buffer + count);
      if (!device.echo && device.bridge < 0)
        device.received.insert(device.received.end(), buffer, buffer + count);
    }
  }
  if (masterEvents & POLLOUT) Flush(device.master, device.toProgram);
  if (device.bridge < 0) return;
  if (bridgeEvents & (POLLIN | POLLHUP | POLLERR)) {
    uint8_t buffer[65536];
    ssize_t count = read(device.bridge, buffer, sizeof(buffer));
    if (count > 0) {
      device.toProgram.insert(device.toProgram.end(), buffer, buffer + count);
    } else if (count == 0 || errno != EAGAIN) {
      close(device.bridge);
      device.bridge = -1;
      device.toBridge.clear();
      return;
    }
  }
  if (bridgeEvents & POLLOUT) Flush(device.bridge, device.toBridge);
}

int Listen(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 8) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  port = ntohs(address.sin_port);
  return fd;
}

void OnSignal(int) { quitting = true; }

}  // namespace

int main(int argc, char** argv) {
  std::string portFile;
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--prefix" && i + 1 < argc) {
      prefix = argv[++i];
    } else if (argument == "--port-file" && i + 1 < argc) {
      portFile = argv[++i];
    } else if (argument.compare(0, 2, "--") == 0) {
      fprintf(stderr, "usage: pty-peer --prefix WINEPREFIX [--port-file FILE] [COMMAND ...]\n");
      return 2;
    } else {
      commands.push_back(argument);
    }
  }
  struct stat info;
  if (prefix.empty() || stat((prefix + "/dosdevices").c_str(), &info) != 0) {
    fprintf(stderr, "pty-peer: --prefix must name a Wine prefix with a dosdevices folder\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  RemoveStaleLinks();
  uint16_t port = 0;
  int listener = Listen(port);
  if (listener < 0) {
    perror("pty-peer: listen");
    return 1;
  }
  for (const std::string& command : commands) {
    std::string reply = Execute(command, nullptr);
    if (reply.compare(0, 2, "ok") != 0) {
      fprintf(stderr, "pty-peer: %s: %s\n", command.c_str(), reply.c_str());
      while (!devices.empty()) RemoveDevice(devices.begin()->first);
      return 1;
    }
  }
  if (!portFile.empty()) {
    std::string temporary = portFile + ".tmp";
    FILE* file = fopen(temporary.c_str(), "w");
    if (!file || fprintf(file, "%u\n", port) < 0 || fclose(file) != 0 ||
        rename(temporary.c_str(), portFile.c_str()) != 0) {
      perror("pty-peer: port file");
      return 1;
    }
  } else {
    printf("pty-peer: control port %u\n", port);
    fflush(stdout);
  }

  while (!quitting) {
    std::vector<pollfd> fds;
    fds.push_back({listener, POLLIN, 0});
    for (auto& connection : connections) {
      fds.push_back({connection->socket,
                     static_cast<short>(POLLIN | (connection->output.empty() ? 0 : POLLOUT)), 0});
    }
    std::vector<int> order;
    for (auto& entry : devices) {
      Device& device = entry.second;
      order.push_back(entry.first);
      short events = static_cast<short>((device.paused ? 0 : POLLIN) |
                                        (device.toProgram.empty() ? 0 : POLLOUT));
      fds.push_back({device.master, events, 0});
      fds.push_back(
          {device.bridge, static_cast<short>(POLLIN | (device.toBridge.empty() ? 0 : POLLOUT)), 0});
    }
    int timeout = -1;
    for (auto& connection : connections) {
      if (!connection->pending) continue;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      connection->pending->deadline - Clock::now())
                      .count();
      int wait = left < 0 ? 0 : static_cast<int>(left) + 1;
      if (timeout < 0 || wait < timeout) timeout = wait;
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (quitting) break;

    size_t index = 1 + connections.size();
    for (int number : order) {
      auto found = devices.find(number);
      short masterEvents = fds[index].revents;
      short bridgeEvents = fds[index + 1].revents;
      index += 2;
      if (found != devices.end()) PumpDevice(found->second, masterEvents, bridgeEvents);
    }
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = *connections[i];
      short events = fds[1 + i].revents;
      if (events & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[65536];
        ssize_t count = read(connection.socket, buffer, sizeof(buffer));
        if (count > 0) {
          connection.input.append(buffer, count);
        } else if (count == 0 || errno != EAGAIN) {
          connection.closing = true;
        }
      }
      ServePending(connection);
      HandleInput(connection);
      while (!connection.output.empty()) {
        ssize_t written =
            send(connection.socket, connection.output.data(), connection.output.size(), 0);
        if (written <= 0) break;
        connection.output.erase(0, written);
      }
    }
    for (size_t i = 0; i < connections.size();) {
      if (connections[i]->closing) {
        CloseConnection(*connections[i]);
        connections.erase(connections.begin() + i);
      } else {
        ++i;
      }
    }
    if (fds[0].revents & POLLIN) {
      int fd = accept(listener, nullptr, nullptr);
      if (fd >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        SetNonBlocking(fd);
        connections.emplace_back(new Connection);
        connections.back()->socket = fd;
      }
    }
  }
  while (!devices.empty()) RemoveDevice(devices.begin()->first);
  if (!portFile.empty()) unlink(portFile.c_str());
  return 0;
}
