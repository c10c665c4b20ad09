// The host side of the phone's bulk interface, for the guest of
// tools/usb-vm: finds the device through libusb (usbfs), checks that it is
// one vendor interface with a bulk endpoint each way, raises the lines as the
// Windows transport does (RTS, then DTR and RTS), then
//   hello    sends "STR!" and reads until "RDY!" and "DID!" with its status
//   install  runs a whole installation of FILE as partition "boot" (raw, 1 MiB
//            or more), writing one packet per transfer as the Windows
//            transport does and reading more than a packet at a time
//   usb_bulk_client VID:PID hello [--no-line-state]
//   usb_bulk_client VID:PID install FILE
// Exit status: 0 when the phone answered (hello) or the installation ended
// with "EOF!" status 1 (install), 1 when not, 2 for a device that is missing
// or not the phone's interface, or a bad command line.
#include <libusb-1.0/libusb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/virtual-phone/pc_client.h"

namespace {

constexpr unsigned TIMEOUT_MS = 5000;
constexpr unsigned POLL_MS = 200;
constexpr uint8_t VENDOR_CLASS = 0xFF;
constexpr uint8_t CLASS_INTERFACE_OUT = 0x21;
constexpr uint8_t SET_CONTROL_LINE_STATE = 0x22;

struct BulkInterface {
  uint8_t in = 0;
  uint8_t out = 0;
  uint16_t outPacket = 0;
};

bool FindInterface(libusb_device* device, BulkInterface& found) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0) return false;
  bool ok = config->bNumInterfaces == 1 && config->interface[0].num_altsetting == 1;
  if (ok) {
    const libusb_interface_descriptor& interface = config->interface[0].altsetting[0];
    std::printf("interface %u: class 0x%02x, %u endpoints\n", interface.bInterfaceNumber,
                interface.bInterfaceClass, interface.bNumEndpoints);
    ok = interface.bInterfaceClass == VENDOR_CLASS && interface.bNumEndpoints == 2;
    for (uint8_t i = 0; ok && i < interface.bNumEndpoints; ++i) {
      const libusb_endpoint_descriptor& endpoint = interface.endpoint[i];
      bool bulk = (endpoint.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK;
      bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
      std::printf("endpoint 0x%02x: %s %s, %u-byte packets\n", endpoint.bEndpointAddress,
                  bulk ? "bulk" : "not bulk", in ? "in" : "out", endpoint.wMaxPacketSize);
      ok = bulk;
      if (in) {
        found.in = endpoint.bEndpointAddress;
      } else {
        found.out = endpoint.bEndpointAddress;
        found.outPacket = endpoint.wMaxPacketSize;
      }
    }
    ok = ok && found.in != 0 && found.out != 0 && found.outPacket != 0;
  }
  libusb_free_config_descriptor(config);
  return ok;
}

bool SetLineState(libusb_device_handle* handle, uint16_t state) {
  int done = libusb_control_transfer(handle, CLASS_INTERFACE_OUT, SET_CONTROL_LINE_STATE, state, 0,
                                     nullptr, 0, TIMEOUT_MS);
  std::printf("SET_CONTROL_LINE_STATE %u: %s\n", state, done == 0 ? "done" : libusb_strerror(done));
  return done == 0;
}

// The pipes as one byte stream: the installer's side of the tests speaks on
// one end of a socket pair, two threads carry the other end to and from the
// endpoints. The stream ends when the device goes or the installer closes.
class PipeStream {
 public:
  PipeStream(libusb_device_handle* handle, const BulkInterface& bulk)
      : handle_(handle), bulk_(bulk) {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_);
    toPhone_ = std::thread([this] { CarryToPhone(); });
    fromPhone_ = std::thread([this] { CarryFromPhone(); });
  }
  ~PipeStream() {
    stopping_ = true;
    shutdown(pair_[1], SHUT_RDWR);
    toPhone_.join();
    fromPhone_.join();
    close(pair_[1]);
  }
  // Owned by the PcClient it is given to.
  int InstallerSide() const { return pair_[0]; }

 private:
  void CarryToPhone() {
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      ssize_t n = read(pair_[1], buffer.data(), buffer.size());
      if (n <= 0) return;
      for (ssize_t done = 0; done < n;) {
        int piece = static_cast<int>(std::min<ssize_t>(n - done, bulk_.outPacket));
        int sent = 0;
        int status =
            libusb_bulk_transfer(handle_, bulk_.out, &buffer[done], piece, &sent, TIMEOUT_MS);
        if (status != 0 || sent != piece) {
          std::printf("writing: %s\n", libusb_strerror(status));
          shutdown(pair_[1], SHUT_RDWR);
          return;
        }
        done += piece;
      }
    }
  }

  void CarryFromPhone() {
    unsigned char buffer[8192];
    while (!stopping_) {
      int got = 0;
      int status = libusb_bulk_transfer(handle_, bulk_.in, buffer, sizeof buffer, &got, POLL_MS);
      if (got > 0 && send(pair_[1], buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) return;
      if (status != 0 && status != LIBUSB_ERROR_TIMEOUT) {
        if (!stopping_) std::printf("reading: %s\n", libusb_strerror(status));
        shutdown(pair_[1], SHUT_RDWR);
        return;
      }
    }
  }

  libusb_device_handle* handle_;
  BulkInterface bulk_;
  int pair_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread toPhone_;
  std::thread fromPhone_;
};

int Hello(PcClient& pc) {
  uint32_t deviceId = 0;
  bool answered = pc.SendMarker("STR!") && pc.WaitMarker("RDY!") == PcClient::Got::OK &&
                  pc.WaitMarker("DID!") == PcClient::Got::OK &&
                  pc.ReadStatus(deviceId) == PcClient::Got::OK;
  if (answered) {
    std::printf("STR! answered: RDY!, DID! %u\n", deviceId);
  } else {
    std::printf("STR! not answered\n");
  }
  return answered ? 0 : 1;
}

int Install(PcClient& pc, const std::vector<uint8_t>& image) {
  uint32_t size = 1 << 20;
  while (size < image.size()) size <<= 1;
  auto start = std::chrono::steady_clock::now();
  PcResult result = RunInstallation(pc, {{"boot", size, 0x01, 0x53, image}});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.end != "eof 1") {
    std::printf("installation: %s after %.2f s\n", result.end.c_str(), seconds);
    return 1;
  }
  std::printf("installation: eof 1, %zu bytes in %.2f s (%.1f MB/s)\n", image.size(), seconds,
              image.size() / seconds / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned vendor = 0;
  unsigned product = 0;
  std::string mode = argc >= 3 ? argv[2] : "";
  bool lineState = !(mode == "hello" && argc == 4 && std::strcmp(argv[3], "--no-line-state") == 0);
  bool usage = argc < 3 || std::sscanf(argv[1], "%4x:%4x", &vendor, &product) != 2 ||
               (mode == "hello" && argc != 3 && lineState) || (mode == "install" && argc != 4) ||
               (mode != "hello" && mode != "install");
  if (usage) {
    std::fprintf(stderr,
                 "usage: usb_bulk_client VID:PID hello [--no-line-state]\n"
                 "       usb_bulk_client VID:PID install FILE\n");
    return 2;
  }
  std::vector<uint8_t> image;
  if (mode == "install") {
    std::ifstream in(argv[3], std::ios::binary);
    if (in) image.assign(std::istreambuf_iterator<char>(in), {});
    if (image.empty()) {
      std::fprintf(stderr, "usb_bulk_client: cannot read %s\n", argv[3]);
      return 2;
    }
  }
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) {
    std::fprintf(stderr, "usb_bulk_client: libusb_init failed\n");
    return 2;
  }
  libusb_device_handle* handle = libusb_open_device_with_vid_pid(
      context, static_cast<uint16_t>(vendor), static_cast<uint16_t>(product));
  if (handle == nullptr) {
    std::fprintf(stderr, "usb_bulk_client: no device %04x:%04x to open\n", vendor, product);
    libusb_exit(context);
    return 2;
  }
  BulkInterface bulk;
  int result = 2;
  if (!FindInterface(libusb_get_device(handle), bulk)) {
    std::fprintf(stderr, "usb_bulk_client: not one vendor interface with bulk in and out\n");
  } else if (int claimed = libusb_claim_interface(handle, 0); claimed != 0) {
    std::fprintf(stderr, "usb_bulk_client: claim: %s\n", libusb_strerror(claimed));
  } else {
    result = 1;
    if (!lineState || (SetLineState(handle, 2) && SetLineState(handle, 3))) {
      PipeStream stream(handle, bulk);
      PcClient pc(stream.InstallerSide());
      result = mode == "hello" ? Hello(pc) : Install(pc, image);
    }
    libusb_release_interface(handle, 0);
  }
  libusb_close(handle);
  libusb_exit(context);
  return result;
}
