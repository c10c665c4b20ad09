#include "engine/install_worker.h"

#include <cstdlib>

#include "engine/image_layout_files.h"
#include "engine/layout_block.h"
#include "engine/layout_report.h"
#include "engine/partition_transfer.h"
#include "engine/protocol.h"

namespace {

// The front end makes its user's stages known through these waits; one that
// can never answer would leave the worker waiting for good. The descriptions
// of this file's records are the installer's own words, kept as they are.
bool WaitForConnectStage(InstallSession& session) {
  FAIL_UNLESS_BECAUSE(session.log, session.frontEnd.WaitForConnectStage(), "Page event missing",
                      "the front end cannot tell when the connecting stage is shown");
  return true;
}

bool WaitForProgressStage(InstallSession& session) {
  FAIL_UNLESS_BECAUSE(session.log, session.frontEnd.WaitForProgressStage(), "Page event missing",
                      "the front end cannot tell when the progress stage is shown");
  return true;
}

// A stop asked for before connecting: the run's outcome, and a record as
// every other end of a failed run has.
bool ContinuesToConnect(InstallSession& session) {
  // The flag lets the caller tell a stop from a fault; the record's description is empty, so the
  // words are only in its cause.
  if (!session.frontEnd.Cancelled()) return true;
  session.cancelled = true;
  LOG_FAILURE_BECAUSE(session.log, "", "stopped before connecting");
  return false;
}

// The progress stage, and no stop asked for there.
bool RequestProgressStage(InstallSession& session) {
  // The front end hears of the connection first, since the wait that follows is for the stage it
  // shows next. Nothing is recorded for a stop here: RunInstallation does that, choosing its cause
  // by session.cancelled, which stays false when the wait itself failed.
  session.frontEnd.Connected(true);
  if (!WaitForProgressStage(session)) return false;
  session.cancelled = session.frontEnd.Cancelled();
  return !session.cancelled;
}

std::string StatusText(uint32_t status, const char* text) {
  return "status " + std::to_string(status) + ", " + text;
}

std::string ProblemSuffix(const std::string& problem) {
  return problem.empty() ? std::string() : ": " + problem;
}

// Every data file still opens and holds the data length; records the first
// that does not.
bool CheckDataFiles(InstallSession& session) {
  DataFile& file = session.image;
  for (uint32_t index = 0; index < session.table.count; ++index) {
    const PartitionEntry& entry = session.table.entries[index];
    if (entry.dataLength == 0) continue;
    const std::string partition = "partition " + DisplayName(entry) + ": ";
    if (!file.Open(entry.dataFile)) {
      LOG_FAILURE_BECAUSE(session.log, "open partition file failed",
                          partition + PrintablePath(entry.dataFile) + " no longer opens" +
                              ProblemSuffix(file.ProblemText()));
      return false;
    }
    uint64_t size = 0;
    const bool measured = file.Size(size);
    file.Close();
    if (!measured || size < entry.dataLength) {
      LOG_FAILURE_BECAUSE(session.log, "size mismatch. file modified while program is running",
                          partition + PrintablePath(entry.dataFile) + " holds " +
                              std::to_string(size) + " bytes, the layout needs " +
                              std::to_string(entry.dataLength));
      return false;
    }
  }
  return true;
}

uint64_t TotalDataBytes(const PartitionTable& table) {
  // Summed in 64 bits, because the lengths of several partitions together can pass 32.
  uint64_t total = 0;
  for (uint32_t i = 0; i < table.count; ++i) total += table.entries[i].dataLength;
  return total;
}

// Everything after the layout has loaded; false once a failure is recorded.
bool RunInstallation(InstallSession& session) {
  ErrorLog& log = session.log;
  FrontEnd& frontEnd = session.frontEnd;
  if (!WaitForConnectStage(session)) return false;
  if (!ContinuesToConnect(session)) return false;
  std::string cause;
  FAIL_UNLESS_BECAUSE(log, ConnectDevice(session, cause), "USB init failed", cause);
  DeviceLink& link = *session.link;
  uint32_t status = 0;
  FAIL_UNLESS_BECAUSE(log, WaitForMarker(link, MARKER_DEVICE_ID, MarkerWait::BOUNDED), "",
                      "waiting for DID! after RDY!");
  FAIL_UNLESS_BECAUSE(log, ReadStatusWord(link, status), "",
                      "reading the status word after DID!" + LinkProblem(link));
  // A data file removed or cut since loading fails here, before the phone's
  // partitions are laid out anew.
  FAIL_UNLESS_BECAUSE(log, CheckDataFiles(session), "partition files changed since loading",
                      "measuring the data files again before the layout");
  FAIL_UNLESS_BECAUSE(
      log, RequestProgressStage(session), "",
      session.cancelled ? "stopped before the layout went out" : "waiting for the progress stage");

  LayoutBlock block;
  BuildLayoutBlock(session.table, block);
  FAIL_UNLESS_BECAUSE(log, SendMarker(link, MARKER_CONFIG), "",
                      "writing CFG! to the phone" + LinkProblem(link));
  FAIL_UNLESS_BECAUSE(log, SendBytes(link, &block, sizeof block), "",
                      "writing the layout block to the phone" + LinkProblem(link));
  // The boot loader may take as long as it needs to lay out the flash.
  FAIL_UNLESS_BECAUSE(log, WaitForMarker(link, MARKER_CONFIG_DONE, MarkerWait::UNBOUNDED), "",
                      "waiting for CFN!, the phone's verdict on the layout");
  FAIL_UNLESS_BECAUSE(log, ReadStatusWord(link, status), "",
                      "reading the status word after CFN!" + LinkProblem(link));
  FAIL_UNLESS_BECAUSE(
      log, status == LAYOUT_ACCEPTED, LayoutStatusText(status),
      "the phone refused the layout: " + StatusText(status, LayoutStatusText(status)));

  for (uint32_t index = 0; index < session.table.count; ++index) {
    const PartitionEntry& entry = session.table.entries[index];
    FAIL_UNLESS_BECAUSE(log, SendPartition(session, index), "send partition data failed",
                        "sending partition " + DisplayName(entry) + " (" +
                            std::to_string(index + 1) + " of " +
                            std::to_string(session.table.count) + ")");
    frontEnd.PartitionSent(index);
  }

  FAIL_UNLESS_BECAUSE(log, WaitForMarker(link, MARKER_END, MarkerWait::BOUNDED), "",
                      "waiting for EOF!, the phone's final verdict");
  FAIL_UNLESS_BECAUSE(log, ReadStatusWord(link, status), "",
                      "reading the status word after EOF!" + LinkProblem(link));
  FAIL_UNLESS_BECAUSE(log, status == END_ACCEPTED, "EOF failed",
                      "the phone's final verdict was status " + std::to_string(status));
  return true;
}

LinkThreads& BlockThreads(const InstallSession& session) {
  return session.system.blockThreads != nullptr ? *session.system.blockThreads
                                                : *session.system.threads;
}

// Whichever stage the front end shows reacts to exactly one of the three.
bool FailureExit(InstallSession& session) {
  // The reading thread and the buffers are gone before the front end is told. The result is always
  // false, so that a caller can return it directly.
  EndTransfer(session);
  session.frontEnd.Connected(false);
  session.frontEnd.Finished(false);
  session.frontEnd.LayoutLoaded(false);
  return false;
}

// Opens the link's transport within the tries and the time limit of the
// settings; reports the try it opened at, or why the last try failed.
bool OpenTransport(InstallSession& session, std::string& cause) {
  const InstallSettings& settings = session.settings;
  TransportSource& source = *session.system.transports;
  Clock& clock = *session.system.clock;
  Transport& transport = *session.link->transport;
  const uint32_t start = clock.NowMs();
  std::string reason;
  for (uint32_t tries = 1;; ++tries) {
    // A stop ends the tries: the phone has been sent nothing.
    if (session.frontEnd.Cancelled()) {
      session.cancelled = true;
      cause = "stopped while connecting";
      return false;
    }
    uint32_t left = WAIT_FOREVER;
    if (settings.openWaitMs != 0) {
      const uint32_t elapsed = clock.NowMs() - start;
      left = elapsed < settings.openWaitMs ? settings.openWaitMs - elapsed : 0;
      source.LimitNextOpen(left);
    }
    if (transport.Open()) {
      session.frontEnd.TransportOpened(tries, source.OpenedDevice());
      return true;
    }
    const OpenFailure failure = source.LastOpenFailure();
    if (!failure.reason.empty()) reason = failure.reason;
    if (failure.final) {
      cause = reason;
      return false;
    }
    if (settings.openWaitMs != 0) {
      uint32_t elapsed = clock.NowMs() - start;
      if (elapsed < settings.openWaitMs && tries < settings.openTries) {
        const uint32_t rest = settings.openWaitMs - elapsed;
        clock.Sleep(rest < settings.openPauseMs ? rest : settings.openPauseMs);
        elapsed = clock.NowMs() - start;
      }
      if (elapsed >= settings.openWaitMs || tries >= settings.openTries) {
        cause = "no device opened within " + std::to_string(settings.openWaitMs / 1000) + " s";
        break;
      }
      continue;
    }
    // A pause follows every failed try, the last one included.
    clock.Sleep(settings.openPauseMs);
    if (tries >= settings.openTries) {
      cause = "no device opened in " + std::to_string(tries) + " tries";
      break;
    }
  }
  if (!reason.empty()) cause += "; the last try: " + reason;
  return false;
}

}  // namespace

bool ConnectDevice(InstallSession& session, std::string& cause) {
  BootTool& bootTool = *session.system.bootTool;
  for (BootToolCommand command : {BOOT_TOOL_ENTER_BOOTLOADER, BOOT_TOOL_DISABLE}) {
    if (!bootTool.Run(command)) {
      cause = bootTool.LastRunText();
      return false;
    }
  }
  DeviceLink& link = *session.link;
  TransportSource& source = *session.system.transports;
  link.transport = source.CreateTransport();
  if (link.transport == nullptr) {
    cause = "no transport to the phone could be made";
    return false;
  }
  if (!OpenTransport(session, cause)) return false;
  // A stop that came while the try opened: its cancel may have gone to the
  // transport before the open took it back.
  if (session.frontEnd.Cancelled()) {
    session.cancelled = true;
    cause = "stopped while connecting";
    return false;
  }

  if (!StartReader(link)) {
    cause = "the reader of the link could not be started";
    return false;
  }
  // The boot loader expects the start marker one byte at a time.
  for (char c : MARKER_START) {
    if (!SendBytes(link, &c, 1)) {
      cause = "writing STR! to the phone failed" + LinkProblem(link);
      return false;
    }
  }
  if (!WaitForMarker(link, MARKER_READY, MarkerWait::BOUNDED)) {
    cause = "waiting for RDY! after STR!";
    return false;
  }
  return true;
}

bool PrepareTransfer(InstallSession& session) {
  session.transferBuffer = static_cast<uint8_t*>(malloc(2 * TRANSFER_BUFFER_SIZE));
  if (session.transferBuffer == nullptr) {
    LOG_FAILURE_BECAUSE(session.log, "No memory (1MB)", "allocating the two 1 MiB block buffers");
    return false;
  }
  session.readAheadBuffer = session.transferBuffer + TRANSFER_BUFFER_SIZE;
  if (!session.blockReader.Start(BlockThreads(session), session.log)) {
    LOG_FAILURE_BECAUSE(session.log, "", "starting the thread that reads the next block");
    return false;
  }
  return true;
}

void EndTransfer(InstallSession& session) {
  session.blockReader.Stop();
  free(session.transferBuffer);
  session.transferBuffer = nullptr;
  session.readAheadBuffer = nullptr;
}

bool LoadSessionLayout(InstallSession& session) {
  ImageLayoutFiles files(*session.system.layoutFiles, *session.system.dataFile);
  if (LoadPartitionLayoutFrom(files, session.table, session.log, session.diagnostics)) {
    return true;
  }
  LOG_FAILURE_BECAUSE(session.log, "Config load failed.", "loading flash.cfg");
  return false;
}

void EndSession(InstallSession& session) {
  EndTransfer(session);
  if (session.link != nullptr) StopReader(*session.link);
}

InstallSession::~InstallSession() {
  EndSession(*this);
  delete link;
}

bool RunInstallSequence(InstallSession& session) {
  delete session.link;
  session.link = CreateDeviceLink(session.log, *session.system.threads, *session.system.clock);
  session.transferBuffer = nullptr;
  session.cancelled = false;
  session.system.clock->Sleep(session.settings.layoutDelayMs);
  if (session.link == nullptr) return FailureExit(session);

  if (!session.settings.layoutLoaded && !LoadSessionLayout(session)) return FailureExit(session);
  if (!PrepareTransfer(session)) return FailureExit(session);
  session.bytesDone = 0;
  session.bytesTotal = TotalDataBytes(session.table);
  session.frontEnd.LayoutLoaded(true);

  if (!RunInstallation(session)) return FailureExit(session);

  StopReader(*session.link);
  session.system.bootTool->Run(BOOT_TOOL_ENABLE);
  EndTransfer(session);
  session.frontEnd.Finished(true);
  return true;
}
