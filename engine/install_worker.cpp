#include "engine/install_worker.h"

#include <cstdlib>
#include <new>

#include "device/boot_tool.h"
#include "device/serial_transport.h"
#include "device/winusb_transport.h"
#include "engine/error_log.h"
#include "engine/layout_block.h"
#include "engine/partition_table.h"
#include "engine/partition_transfer.h"
#include "engine/protocol.h"
#include "engine/shared_state.h"

namespace {

constexpr uint32_t OPEN_TRIES = 60;
constexpr DWORD OPEN_RETRY_PAUSE_MS = 500;
constexpr DWORD LAYOUT_LOAD_DELAY_MS = 200;

// Each message goes to whichever page is open at the moment of sending.
void NotifyPage(UINT message, bool success) {
  SendMessageW(CurrentPageWindow.load(), message, success ? 1 : 0, 0);
}

// The pages release the worker through these events; a missing one would
// leave the worker waiting for good.
bool WaitForPage(HANDLE pageShown) {
  if (pageShown == nullptr) {
    LOG_FAILURE("Page event missing");
    return false;
  }
  WaitForSingleObject(pageShown, INFINITE);
  return true;
}

bool Cancelled() { return InstallCancelled.load() != 0; }

// Everything after the layout has loaded; false once a failure is recorded.
bool RunInstallation(DeviceLink& link) {
  if (!WaitForPage(ConnectPageShown)) return false;
  if (Cancelled()) {
    LOG_FAILURE("");
    return false;
  }
  if (!ConnectDevice(link)) {
    LOG_FAILURE("USB init failed");
    return false;
  }
  if (!WaitForMarker(link, MARKER_DEVICE_ID, true)) {
    LOG_FAILURE("");
    return false;
  }
  uint32_t status = 0;
  if (!ReadStatusWord(link, status)) {
    LOG_FAILURE("");
    return false;
  }
  if (!RequestProgressPage()) {
    LOG_FAILURE("");
    return false;
  }

  LayoutBlock block;
  BuildLayoutBlock(LoadedPartitionTable, block);
  if (!SendBytes(link, MARKER_CONFIG, sizeof MARKER_CONFIG)) {
    LOG_FAILURE("");
    return false;
  }
  if (!SendBytes(link, &block, sizeof block)) {
    LOG_FAILURE("");
    return false;
  }
  // The boot loader may take as long as it needs to lay out the flash.
  if (!WaitForMarker(link, MARKER_CONFIG_DONE, false)) {
    LOG_FAILURE("");
    return false;
  }
  if (!ReadStatusWord(link, status)) {
    LOG_FAILURE("");
    return false;
  }
  if (status != STATUS_SUCCESS) {
    LOG_FAILURE(LayoutStatusText(status));
    return false;
  }

  for (uint32_t index = 0; index < LoadedPartitionTable.count; ++index) {
    if (!SendPartition(index, link)) {
      LOG_FAILURE("send partition data failed");
      return false;
    }
  }

  if (!WaitForMarker(link, MARKER_END, true)) {
    LOG_FAILURE("");
    return false;
  }
  if (!ReadStatusWord(link, status)) {
    LOG_FAILURE("");
    return false;
  }
  if (status != STATUS_SUCCESS) {
    LOG_FAILURE("EOF failed");
    return false;
  }
  return true;
}

void ReleaseTransferBuffer() {
  free(TransferBuffer);
  TransferBuffer = nullptr;
}

// Whichever of the readme, connect and progress pages is open reacts to
// exactly one of the three.
DWORD FailureExit() {
  ReleaseTransferBuffer();
  NotifyPage(WM_INSTALL_CONNECTED, false);
  NotifyPage(WM_INSTALL_FINISHED, false);
  NotifyPage(WM_INSTALL_LAYOUT_LOADED, false);
  return 0;
}

}  // namespace

Transport* CreateTransport() {
  if (FindSerialPort()) return new (std::nothrow) SerialTransport;
  return new (std::nothrow) WinUsbTransport;
}

bool ConnectDevice(DeviceLink& link) {
  if (!RunBootTool(BOOT_TOOL_ENTER_BOOTLOADER)) return false;
  if (!RunBootTool(BOOT_TOOL_DISABLE)) return false;
  link.transport = CreateTransport();
  if (link.transport == nullptr) return false;

  bool opened = false;
  for (uint32_t attempt = 0; attempt < OPEN_TRIES && !opened; ++attempt) {
    opened = link.transport->Open();
    if (!opened) Sleep(OPEN_RETRY_PAUSE_MS);
  }
  if (!opened) return false;

  if (!StartReader(link)) return false;
  // The boot loader expects the start marker one byte at a time.
  for (char c : MARKER_START) {
    if (!SendBytes(link, &c, 1)) return false;
  }
  return WaitForMarker(link, MARKER_READY, true);
}

bool RequestProgressPage() {
  NotifyPage(WM_INSTALL_CONNECTED, true);
  if (!WaitForPage(ProgressPageShown)) return false;
  return !Cancelled();
}

DWORD WINAPI InstallThreadProc(LPVOID) {
  DeviceLink* link = CreateDeviceLink();
  TransferBuffer = nullptr;
  Sleep(LAYOUT_LOAD_DELAY_MS);
  if (link == nullptr) return FailureExit();

  if (!LoadPartitionLayout()) {
    LOG_FAILURE("Config load failed.");
    return FailureExit();
  }
  TransferBuffer = static_cast<uint8_t*>(malloc(TRANSFER_BUFFER_SIZE));
  if (TransferBuffer == nullptr) {
    LOG_FAILURE("No memory (1MB)");
    return FailureExit();
  }
  NotifyPage(WM_INSTALL_LAYOUT_LOADED, true);

  if (!RunInstallation(*link)) return FailureExit();

  StopReader(*link);
  RunBootTool(BOOT_TOOL_ENABLE);
  ReleaseTransferBuffer();
  NotifyPage(WM_INSTALL_FINISHED, true);
  return 0;
}
