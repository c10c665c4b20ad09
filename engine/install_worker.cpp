#include "engine/install_worker.h"

#include <cstdlib>

#include "engine/layout_block.h"
#include "engine/partition_transfer.h"
#include "engine/protocol.h"

namespace {

// The front end makes its user's stages known through these waits; one that
// can never answer would leave the worker waiting for good.
bool WaitForConnectStage(InstallSession& session) {
  FAIL_UNLESS(session.log, session.frontEnd.WaitForConnectStage(), "Page event missing");
  return true;
}

bool WaitForProgressStage(InstallSession& session) {
  FAIL_UNLESS(session.log, session.frontEnd.WaitForProgressStage(), "Page event missing");
  return true;
}

bool RequestProgressStage(InstallSession& session) {
  session.frontEnd.Connected(true);
  if (!WaitForProgressStage(session)) return false;
  return !session.frontEnd.Cancelled();
}

uint64_t TotalDataBytes(const PartitionTable& table) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < table.count; ++i) total += table.entries[i].dataLength;
  return total;
}

// Everything after the layout has loaded; false once a failure is recorded.
bool RunInstallation(InstallSession& session) {
  ErrorLog& log = session.log;
  FrontEnd& frontEnd = session.frontEnd;
  if (!WaitForConnectStage(session)) return false;
  FAIL_UNLESS(log, !frontEnd.Cancelled(), "");
  FAIL_UNLESS(log, ConnectDevice(session), "USB init failed");
  DeviceLink& link = *session.link;
  uint32_t status = 0;
  FAIL_UNLESS(log, WaitForMarker(link, MARKER_DEVICE_ID, MarkerWait::BOUNDED), "");
  FAIL_UNLESS(log, ReadStatusWord(link, status), "");
  FAIL_UNLESS(log, RequestProgressStage(session), "");

  LayoutBlock block;
  BuildLayoutBlock(session.table, block);
  FAIL_UNLESS(log, SendBytes(link, MARKER_CONFIG, sizeof MARKER_CONFIG), "");
  FAIL_UNLESS(log, SendBytes(link, &block, sizeof block), "");
  // The boot loader may take as long as it needs to lay out the flash.
  FAIL_UNLESS(log, WaitForMarker(link, MARKER_CONFIG_DONE, MarkerWait::UNBOUNDED), "");
  FAIL_UNLESS(log, ReadStatusWord(link, status), "");
  FAIL_UNLESS(log, status == STATUS_SUCCESS, LayoutStatusText(status));

  for (uint32_t index = 0; index < session.table.count; ++index) {
    FAIL_UNLESS(log, SendPartition(session, index), "send partition data failed");
    frontEnd.PartitionSent(index);
  }

  FAIL_UNLESS(log, WaitForMarker(link, MARKER_END, MarkerWait::BOUNDED), "");
  FAIL_UNLESS(log, ReadStatusWord(link, status), "");
  FAIL_UNLESS(log, status == STATUS_SUCCESS, "EOF failed");
  return true;
}

void ReleaseTransferBuffer(InstallSession& session) {
  free(session.transferBuffer);
  session.transferBuffer = nullptr;
}

// Whichever stage the front end shows reacts to exactly one of the three.
bool FailureExit(InstallSession& session) {
  ReleaseTransferBuffer(session);
  session.frontEnd.Connected(false);
  session.frontEnd.Finished(false);
  session.frontEnd.LayoutLoaded(false);
  return false;
}

}  // namespace

bool ConnectDevice(InstallSession& session) {
  BootTool& bootTool = session.system.bootTool;
  if (!bootTool.Run(BOOT_TOOL_ENTER_BOOTLOADER)) return false;
  if (!bootTool.Run(BOOT_TOOL_DISABLE)) return false;
  DeviceLink& link = *session.link;
  link.transport = session.system.transports.CreateTransport();
  if (link.transport == nullptr) return false;

  uint32_t tries = 0;
  bool opened = false;
  while (tries < session.settings.openTries && !opened) {
    ++tries;
    opened = link.transport->Open();
    if (!opened) session.system.clock.Sleep(session.settings.openPauseMs);
  }
  if (!opened) return false;
  session.frontEnd.TransportOpened(tries);

  if (!StartReader(link)) return false;
  // The boot loader expects the start marker one byte at a time.
  for (char c : MARKER_START) {
    if (!SendBytes(link, &c, 1)) return false;
  }
  return WaitForMarker(link, MARKER_READY, MarkerWait::BOUNDED);
}

bool RunInstallSequence(InstallSession& session) {
  session.link = CreateDeviceLink(session.log, session.system.threads, session.system.clock);
  session.transferBuffer = nullptr;
  session.system.clock.Sleep(session.settings.layoutDelayMs);
  if (session.link == nullptr) return FailureExit(session);

  if (!LoadPartitionLayoutFrom(session.system.layoutFiles, session.table, session.log,
                               session.diagnostics)) {
    LOG_FAILURE(session.log, "Config load failed.");
    return FailureExit(session);
  }
  session.transferBuffer = static_cast<uint8_t*>(malloc(TRANSFER_BUFFER_SIZE));
  if (session.transferBuffer == nullptr) {
    LOG_FAILURE(session.log, "No memory (1MB)");
    return FailureExit(session);
  }
  session.bytesDone = 0;
  session.bytesTotal = TotalDataBytes(session.table);
  session.frontEnd.LayoutLoaded(true);

  if (!RunInstallation(session)) return FailureExit(session);

  StopReader(*session.link);
  session.system.bootTool.Run(BOOT_TOOL_ENABLE);
  ReleaseTransferBuffer(session);
  session.frontEnd.Finished(true);
  return true;
}
