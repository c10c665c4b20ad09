/*
 * Plays the phone's side of one flashing session: it finds the start marker, answers each step,
 * takes the layout block, then takes each partition that has data block by block until the end
 * marker. Run sets the order, and each helper it relies on returns false once the session cannot
 * go on, so callers just return. Failures pass through End, which records the result and lets go
 * of the link; only a connection that closes or gives way before the start marker skips it.
 * Injected faults are looked up by step as each answer is prepared. One block buffer serves the
 * whole session, and writeError_ carries a storage failure to the block answer that reports it.
 */
#include "tools/virtual-phone/boot_loader.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/virtual-phone/marker_junk.h"
#include "tools/virtual-phone/phone_checksum.h"
#include "tools/virtual-phone/phone_wire.h"
#include "tools/virtual-phone/report_text.h"
#include "tools/virtual-phone/unplug_command.h"

namespace {

constexpr size_t BLOCK_HEAD = 8;  // "BLK!" and the checksum word
// One allocation holds a whole block message, so byte i of the data sits at block_[BLOCK_HEAD +
// i]. TakeBlock, Store and the checksum code all count positions from the start of the buffer, not
// from the start of the data.
constexpr size_t BLOCK_BUFFER_SIZE = BLOCK_HEAD + BLOCK_SIZE;
// Data goes to the file in pieces of about this size while the block arrives,
// so that little is left to write once the last byte is in.
constexpr size_t STORE_PIECE = 128 * 1024;
static_assert(BLOCK_SIZE >= BLOCK_SIZE_NOSPR, "the buffer holds the larger block");

// The length is given explicitly because a four-character marker in a four-byte array leaves no
// room for a terminating zero.
std::string Quoted(const char (&marker)[4]) { return "\"" + std::string(marker, 4) + "\""; }

// A single byte outside 0x21 to 0x7E, a space included, turns the whole text into hex. Hex stops
// after 16 bytes and then gives the total, so 20 bytes with a zero among them show as 16 pairs and
// "... (20 bytes)".
std::string BytesText(const uint8_t* bytes, size_t length) {
  bool printable = true;
  for (size_t i = 0; i < length; ++i) printable = printable && bytes[i] > 0x20 && bytes[i] < 0x7F;
  if (printable) return "\"" + std::string(reinterpret_cast<const char*>(bytes), length) + "\"";
  std::string text = "bytes";
  for (size_t i = 0; i < length && i < 16; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
    text += hex;
  }
  return length > 16 ? text + " ... (" + std::to_string(length) + " bytes)" : text;
}

// The lowest byte goes first whatever the host's byte order: 10 becomes 0A 00 00 00.
void AppendLittleEndian32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::string PartitionText(uint32_t index, const ReceivedSlot& slot) {
  return "partition " + std::to_string(index) + " (" + NameText(slot) + ")";
}

}  // namespace

// malloc reports failure as null instead of throwing, so the constructor always completes and Run
// turns a missing buffer into a failed session.
BootLoader::BootLoader(PhoneLink& link, PhoneOptions& options, OutputFolder* out, Deadline connect,
                       Deadline overall, SessionReport& report)
    : link_(link),
      options_(options),
      out_(out),
      connect_(connect),
      overall_(overall),
      report_(report),
      block_(static_cast<uint8_t*>(std::malloc(BLOCK_BUFFER_SIZE))) {}

BootLoader::~BootLoader() { std::free(block_); }

// start stays ENDED unless AwaitStart changes it, so every "return start" after the start marker
// reports a session that ran. Each status is copied to the report only after Answer has succeeded,
// so the report holds no status whose sending failed.
SessionStart BootLoader::Run() {
  if (block_ == nullptr) {
    End(SessionResult::FAILED, "no memory for a block buffer");
    return SessionStart::ENDED;
  }
  SessionStart start = SessionStart::ENDED;
  if (!AwaitStart(start)) return start;

  if (!Answer({Step::READY, ANY_INDEX, ANY_INDEX}, MARKER_READY, nullptr)) return start;
  uint32_t deviceId = StatusFor({Step::DEVICE_ID_STATUS, ANY_INDEX, ANY_INDEX}, STATUS_SUCCESS);
  if (!Answer({Step::DEVICE_ID, ANY_INDEX, ANY_INDEX}, MARKER_DEVICE_ID, &deviceId)) return start;
  report_.deviceIdStatus = {true, deviceId};

  if (!ReceiveLayout()) return start;
  const LayoutVerdict& verdict = report_.layoutVerdict;
  // The status sent may be an injected one, and it decides what follows: an injected 0 lets the
  // session go on past a bad verdict, while an injected nonzero value refuses a good layout.
  uint32_t config = StatusFor({Step::CONFIG_DONE_STATUS, ANY_INDEX, ANY_INDEX}, verdict.status);
  if (!Answer({Step::CONFIG_DONE, ANY_INDEX, ANY_INDEX}, MARKER_CONFIG_DONE, &config)) return start;
  report_.configStatus = {true, config};
  if (config != STATUS_SUCCESS) {
    // When the status sent equals the verdict's own, the verdict's reason explains it, even if a
    // fault supplied the same number.
    std::string why = config == verdict.status ? verdict.reason : "status injected";
    End(SessionResult::REFUSED,
        "layout refused: " + why + " (\"CFN!\" status " + std::to_string(config) + ")");
    return start;
  }

  // A slot without data gets no exchange at all, neither a partition marker nor a done answer, and
  // its report entry stays at NO_DATA.
  for (uint32_t i = 0; i < report_.layout.slotCount; ++i) {
    if (report_.layout.slots[i].dataLength > 0 && !ReceivePartition(i)) return start;
  }

  uint32_t end = StatusFor({Step::END_STATUS, ANY_INDEX, ANY_INDEX}, STATUS_SUCCESS);
  if (!Answer({Step::END, ANY_INDEX, ANY_INDEX}, MARKER_END, &end)) return start;
  report_.endStatus = {true, end};
  if (end == STATUS_SUCCESS) {
    End(SessionResult::COMPLETED, "");
  } else {
    End(SessionResult::REFUSED, "\"EOF!\" status " + std::to_string(end) + " injected");
  }
  return start;
}

// Reads one byte at a time so that nothing after the marker is swallowed; the layout exchange
// needs those bytes. When the connection gives way or closes early, start becomes NOT_STARTED and
// no result is recorded. The other failures go through End and leave start at ENDED.
bool BootLoader::AwaitStart(SessionStart& start) {
  ++report_.connections;
  Deadline until = Earlier(connect_, overall_);
  int matched = 0;
  uint32_t consumed = 0;
  for (;;) {
    bool newer = false;
    IoStatus status = WaitReadable(link_.Fd(), until, link_.StandbyFd(), newer);
    uint8_t b = 0;
    size_t got = 0;
    if (status == IoStatus::OK && newer) {
      Log("a newer connection is waiting; this one sent no \"STR!\"");
      link_.HangUp();
      start = SessionStart::NOT_STARTED;
      return false;
    }
    if (status == IoStatus::OK) status = ReadSome(link_.Fd(), &b, 1, got, until);
    if (status == IoStatus::CLOSED) {
      Log("the connection ended before \"STR!\"");
      link_.HangUp();
      start = SessionStart::NOT_STARTED;
      return false;
    }
    // until is the earlier of two limits, so a timeout alone does not tell which one passed. If
    // the overall limit still has time left, it was the connect limit; otherwise IoFailed reports
    // the run's limit.
    if (status == IoStatus::TIMEOUT && !Expired(overall_)) {
      End(SessionResult::NO_CONNECTION, "no \"STR!\" from the installer within --connect-timeout");
      return false;
    }
    if (status != IoStatus::OK) return IoFailed(status, "while the phone waited for \"STR!\"");
    ++consumed;
    // Lenient on purpose: a byte that breaks a partial match may begin the next one.
    if (b != static_cast<uint8_t>(MARKER_START[matched])) {
      // Falling back to 1 or 0 is enough because the marker's first character does not occur again
      // in it. With "STSTR!", the second S breaks a match of 2 and restarts it at 1, the marker
      // completes at the sixth byte, and 2 bytes are logged as skipped.
      matched = b == static_cast<uint8_t>(MARKER_START[0]) ? 1 : 0;
    } else if (++matched == 4) {
      break;
    }
  }
  if (consumed > 4) Log("skipped " + std::to_string(consumed - 4) + " bytes before \"STR!\"");
  for (const std::string& note : link_.StartNotes()) Log(note);
  Log("installer: STR!");
  std::string problem = link_.StartProblem();
  if (!problem.empty()) {
    End(SessionResult::PROTOCOL_ERROR, problem);
    return false;
  }
  return true;
}

// Sends a marker and, unless status is null, the status word after it. The delay comes first so
// that bytes the installer sends during the wait are caught by the quiet check; only then may a
// hang-up, unplug or silence strike. False means the session has ended.
bool BootLoader::Answer(StepPoint here, const char (&marker)[4], const uint32_t* status) {
  if (!Delay(here) || !InstallerQuiet(here, marker) || !Interrupt(here)) return false;
  bool splitMarker = false;
  std::vector<uint8_t> junk;
  for (Fault& f : options_.faults) {
    if (!StepMatches(f.at, here)) continue;
    if (f.kind == FaultKind::SPLIT) {
      splitMarker = true;
      ++f.times;
    } else if (f.kind == FaultKind::GARBAGE) {
      std::vector<uint8_t> more =
          MarkerJunk(marker, f.value, static_cast<uint32_t>(report_.conversation.size()));
      junk.insert(junk.end(), more.begin(), more.end());
      ++f.times;
      Log("phone: " + std::to_string(f.value) + " junk bytes before " + Quoted(marker) +
          " (injected)");
    }
  }
  std::string sentText = "phone: " + std::string(marker, 4);
  std::vector<uint8_t> bytes = junk;
  // Junk goes out in one write of its own when the marker is to be split, so that only the
  // marker's bytes are spread out. Without a split, junk and marker share a write.
  if (splitMarker && !junk.empty()) {
    if (!Send(junk.data(), junk.size(), false, "junk before " + Quoted(marker))) return false;
    bytes.clear();
  }
  bytes.insert(bytes.end(), marker, marker + 4);
  if (status == nullptr) {
    if (!Send(bytes.data(), bytes.size(), splitMarker, Quoted(marker))) return false;
    Log(sentText + (splitMarker ? " (split)" : ""));
    return true;
  }

  // Marker and status word normally leave in one write. A split marker, or any fault other than a
  // status at the status step, forces them apart so that the fault can act between the two.
  // Injected status values need no separation, since the caller has already put them into *status.
  StepPoint statusStep = {StatusStepOf(here.step), here.partition, here.block};
  bool statusApart = splitMarker;
  for (const Fault& f : options_.faults) {
    statusApart = statusApart || (f.kind != FaultKind::STATUS && StepMatches(f.at, statusStep));
  }
  std::vector<uint8_t> word;
  AppendLittleEndian32(word, *status);
  sentText += " " + std::to_string(*status);
  if (!statusApart) {
    bytes.insert(bytes.end(), word.begin(), word.end());
    if (!Send(bytes.data(), bytes.size(), false, Quoted(marker))) return false;
    Log(sentText);
    return true;
  }
  if (!Send(bytes.data(), bytes.size(), splitMarker, Quoted(marker))) return false;
  Log("phone: " + std::string(marker, 4) + (splitMarker ? " (split)" : ""));
  if (!Delay(statusStep) || !InstallerQuiet(statusStep, marker) || !Interrupt(statusStep)) {
    return false;
  }
  bool splitStatus = false;
  for (Fault& f : options_.faults) {
    if (f.kind == FaultKind::SPLIT && StepMatches(f.at, statusStep)) {
      splitStatus = true;
      ++f.times;
    }
  }
  // Send pauses only between the bytes of one call, so this adds the missing gap between the
  // marker's last byte and the status word. A split marker thus has 3 pauses inside Send and a
  // fourth here.
  if (splitMarker) {
    IoStatus paused = Pause(options_.splitPause, overall_);
    if (paused != IoStatus::OK) return IoFailed(paused, "while the phone paused");
  }
  if (!Send(word.data(), word.size(), splitStatus, "the status word after " + Quoted(marker))) {
    return false;
  }
  Log("phone: status word " + std::to_string(*status) + (splitStatus ? " (split)" : ""));
  return true;
}

// Every matching delay is served in turn, so two delays at one step add up. Each pause is bounded
// by the overall limit, which ends the session if it passes.
bool BootLoader::Delay(StepPoint here) {
  std::string at = StepPointText(here);
  for (Fault& f : options_.faults) {
    if (f.kind != FaultKind::DELAY || !StepMatches(f.at, here)) continue;
    ++f.times;
    Log("phone: waits " + SecondsText(f.seconds) + " at " + at + " (injected)");
    IoStatus paused = Pause(f.seconds, overall_);
    if (paused != IoStatus::OK) return IoFailed(paused, "while the phone waited at " + at);
  }
  return true;
}

// Hang-ups and unplugs are looked for in a first pass and silence in a second, so at one step a
// hang-up or unplug wins over a silence listed before it. Any of them ends the session, whether or
// not the unplug command succeeds.
bool BootLoader::Interrupt(StepPoint here) {
  std::string at = StepPointText(here);
  for (Fault& f : options_.faults) {
    if (f.kind == FaultKind::HANG_UP && StepMatches(f.at, here)) {
      ++f.times;
      End(SessionResult::HUNG_UP, "hung up at " + at + " (injected)");
      return false;
    }
    if (f.kind == FaultKind::UNPLUG && StepMatches(f.at, here)) {
      ++f.times;
      Log("phone: pulls the cable at " + at + " (injected)");
      std::string how;
      if (RunUnplugCommand(options_.unplugCommand, options_.stepTimeout, how)) {
        End(SessionResult::UNPLUGGED, "cable pulled at " + at + " (injected; " + how + ")");
      } else {
        End(SessionResult::FAILED,
            "the cable was not pulled at " + at + " (--unplug-command: " + how + ")");
      }
      return false;
    }
  }
  for (Fault& f : options_.faults) {
    if (f.kind != FaultKind::SILENT || !StepMatches(f.at, here)) continue;
    ++f.times;
    Log("phone: falls silent at " + at + " (injected)");
    // Silence lasts until the hold or the overall limit passes, whichever is first, or until the
    // link fails. Incoming bytes are still read and counted but never answered.
    Deadline hold = Earlier(DeadlineIn(options_.silenceHold), overall_);
    uint64_t arrived = 0;
    uint64_t fillers = 0;
    IoStatus status;
    for (;;) {
      uint8_t sink[4096];
      size_t got = 0;
      const bool filling = options_.silenceFiller > 0;
      // The filler deadline is set anew on each turn, so a filler byte goes out only after a full
      // interval without incoming data. With an interval of 2 seconds, bytes arriving every second
      // hold it back.
      const Deadline next = filling ? Earlier(DeadlineIn(options_.silenceFiller), hold) : hold;
      status = ReadSome(link_.Fd(), sink, sizeof sink, got, next);
      // A timeout before the hold has expired means only that the filler interval passed. Once the
      // hold has expired, the timeout falls through and ends the silence.
      if (status == IoStatus::TIMEOUT && filling && !Expired(hold)) {
        const uint8_t filler = '.';
        status = WriteAll(link_.Fd(), &filler, 1, hold);
        if (status != IoStatus::OK) break;
        ++fillers;
        continue;
      }
      if (status != IoStatus::OK) break;
      arrived += got;
    }
    std::string how = status == IoStatus::CLOSED    ? "the installer hung up"
                      : status == IoStatus::TIMEOUT ? "the phone hung up after --silence-hold"
                                                    : IoStatusText(status);
    End(status == IoStatus::INTERRUPTED ? SessionResult::INTERRUPTED : SessionResult::SILENT,
        "silent at " + at + " (injected); " + how + "; " + std::to_string(arrived) +
            " bytes arrived meanwhile" +
            (fillers > 0 ? "; " + std::to_string(fillers) + " filler bytes sent" : ""));
    return false;
  }
  return true;
}

// Status faults are skipped because StatusFor has already worked them into the answer, and they do
// not change how it is written.
bool BootLoader::FaultFree(std::initializer_list<StepPoint> steps) const {
  for (const Fault& f : options_.faults) {
    if (f.kind == FaultKind::STATUS) continue;
    for (const StepPoint& here : steps) {
      if (StepMatches(f.at, here)) return false;
    }
  }
  return true;
}

// A split send writes single bytes with a pause before each one but the first, so 4 bytes take 4
// writes and 3 pauses. Each write gets a fresh step timeout, capped by the overall limit.
bool BootLoader::Send(const uint8_t* bytes, size_t length, bool split, const std::string& what) {
  for (size_t done = 0; done < length;) {
    if (split && done > 0) {
      IoStatus paused = Pause(options_.splitPause, overall_);
      if (paused != IoStatus::OK) return IoFailed(paused, "while the phone sent " + what);
    }
    size_t piece = split ? 1 : length;
    IoStatus status = WriteAll(link_.Fd(), bytes + done, piece,
                               Earlier(DeadlineIn(options_.stepTimeout), overall_));
    if (status != IoStatus::OK) return IoFailed(status, "while the phone sent " + what);
    done += piece;
  }
  return true;
}

bool BootLoader::InstallerQuiet(StepPoint here, const char (&marker)[4]) {
  // The installer waits for every answer; whatever it sends before one is out of order.
  uint8_t early[64];
  size_t got = 0;
  IoStatus status = TakePending(link_.Fd(), early, sizeof early, got);
  std::string before = "before the phone's " + Quoted(marker) + " at " + StepPointText(here);
  if (status != IoStatus::OK) return IoFailed(status, before);
  if (got == 0) return true;
  // Any early byte ends the session, so the buffer only has to hold enough of them for the
  // message.
  End(SessionResult::PROTOCOL_ERROR, "the installer sent " + BytesText(early, got) + " " + before);
  return false;
}

// Checks the markers that stand alone, before the layout block and before each partition. The
// block marker is checked in TakeBlock instead, because it is read together with the data behind
// it.
bool BootLoader::Expect(const char (&marker)[4], const std::string& what) {
  uint8_t got[4];
  if (!ReadFromInstaller(got, sizeof got, Quoted(marker) + what)) return false;
  if (std::memcmp(got, marker, 4) != 0) {
    End(SessionResult::PROTOCOL_ERROR,
        "expected " + Quoted(marker) + what + " from the installer, got " + BytesText(got, 4));
    return false;
  }
  Log("installer: " + std::string(marker, 4) + what);
  return true;
}

bool BootLoader::ReadFromInstaller(uint8_t* buffer, size_t length, const std::string& what) {
  size_t got = 0;
  IoStatus status = ReadExact(link_.Fd(), buffer, length, got, options_.stepTimeout, overall_);
  if (status == IoStatus::OK) return true;
  std::string came =
      got > 0 ? " (" + std::to_string(got) + " of " + std::to_string(length) + " bytes came)" : "";
  return IoFailed(status, "while the phone waited for " + what + came);
}

// Returns true even for a layout judged bad: the verdict is only stored here, and Run sends it as
// the config status.
bool BootLoader::ReceiveLayout() {
  if (!Expect(MARKER_CONFIG, "")) return false;
  uint8_t bytes[sizeof(LayoutBlock)];
  if (!ReadFromInstaller(bytes, sizeof bytes, "the layout block")) return false;
  ReceivedLayout& layout = report_.layout;
  DecodeLayout(bytes, layout);
  report_.layoutReceived = true;
  report_.layoutVerdict = JudgeLayout(bytes, layout);
  for (uint32_t i = 0; i < layout.slotCount; ++i) {
    const ReceivedSlot& slot = layout.slots[i];
    uint32_t blockSize = BlockSizeFor(slot.flags);
    // Rounds up without adding to dataLength first, which could overflow 32 bits near the top of
    // the range. For example, 2500 bytes in blocks of 1000 give 2 + 1 = 3 blocks, 2000 give 2, and
    // 0 gives none.
    uint32_t blocks = slot.dataLength / blockSize + (slot.dataLength % blockSize != 0 ? 1 : 0);
    // One entry is added per slot, empty ones included, so an index means the same in
    // report_.partitions and layout.slots. ReceivePartition and ReceiveBlock depend on that.
    report_.partitions.push_back(
        {i, "", slot.dataLength, 0, blockSize, blocks, 0,
         slot.dataLength > 0 ? PartitionVerdict::NOT_REACHED : PartitionVerdict::NO_DATA});
  }
  Log("installer: layout block, count " + std::to_string(layout.count) + ", checksum " +
      Hex32(layout.checksum) +
      (layout.checksum == layout.computedChecksum ? " (matches)" : " (does not match)"));
  PrintLayout(report_, stdout);
  return true;
}

bool BootLoader::ReceivePartition(uint32_t index) {
  PartitionReport& partition = report_.partitions[index];
  const ReceivedSlot& slot = report_.layout.slots[index];
  if (!Expect(MARKER_PARTITION, " for " + PartitionText(index, slot))) return false;
  // Set as soon as the partition is announced, so a session that breaks off midway leaves this
  // verdict unless ReceiveBlock records a more exact one.
  partition.verdict = PartitionVerdict::INCOMPLETE;
  int fd = -1;
  if (out_ != nullptr) {
    partition.file = namer_.Assign(slot.name, slot.nameLength);
    // A file that cannot be created does not end the session here. fd stays negative, and the
    // first block is still received and then answered with the write-failure status and the text
    // in writeError_.
    fd = out_->CreateFile(partition.file, writeError_);
  }
  uint32_t left = slot.dataLength;
  bool ok = true;
  bool prompted = false;
  for (uint32_t b = 0; ok && b < partition.expectedBlocks; ++b) {
    // Only the last block can be short: 2500 bytes in blocks of 1000 are taken as 1000, 1000 and
    // 500.
    uint32_t length = left < partition.blockSize ? left : partition.blockSize;
    ok = ReceiveBlock(partition, fd, b, length, b + 1 == partition.expectedBlocks, prompted);
    left -= length;
  }
  // Closed before ok is looked at, so the file is released on the failing path too.
  if (fd >= 0) close(fd);
  if (!ok) return false;
  partition.verdict = PartitionVerdict::OK;
  // If prompted is still set after the last block, the partition-done marker already went out with
  // that block's answer, and sending it again would put the installer out of step.
  return prompted || Answer({Step::PARTITION_DONE, static_cast<int32_t>(index), ANY_INDEX},
                            MARKER_PARTITION_DONE, nullptr);
}

// Prompts for one block unless that was already done, takes it, judges checksum and storage, and
// answers. A false return means the session is over.
bool BootLoader::ReceiveBlock(PartitionReport& partition, int fd, uint32_t block, uint32_t length,
                              bool last, bool& prompted) {
  int32_t index = static_cast<int32_t>(partition.index);
  int32_t at = static_cast<int32_t>(block);
  const ReceivedSlot& slot = report_.layout.slots[partition.index];
  std::string where =
      "block " + std::to_string(block) + " of " + PartitionText(partition.index, slot);
  if (!prompted && !Answer({Step::NEXT, index, at}, MARKER_NEXT, nullptr)) return false;
  prompted = false;

  // The cast comes before the multiplication, so the product is formed in off_t and not in 32
  // bits.
  off_t offset = static_cast<off_t>(block) * partition.blockSize;
  uint32_t computed = 0;
  bool storing = out_ != nullptr && fd >= 0;
  size_t storedTo = BLOCK_HEAD;
  size_t end = BLOCK_HEAD + length;
  // Pieces of an unfinished block may already be in the file, so a failed receive cuts them off
  // before returning.
  if (!TakeBlock(where, length, fd, offset, partition.file, computed, storing, storedTo)) {
    DropBlock(fd, offset, partition.file);
    return false;
  }
  uint32_t sent = LittleEndian32(block_ + 4);
  uint32_t status = STATUS_SUCCESS;
  std::string problem;
  // The checksum is judged before the rest of the block is stored. If an earlier piece failed to
  // write, or there is no open file, storing is false and Store is not called again, so
  // writeError_ keeps the first reason.
  if (sent != computed) {
    status = 2;
    partition.verdict = PartitionVerdict::CHECKSUM_ERROR;
    problem = "checksum " + Hex32(sent) + " does not match " + Hex32(computed) +
              " computed over the block";
  } else if (out_ != nullptr && !(storing && Store(fd, offset, storedTo, end, partition.file))) {
    status = 10;
    partition.verdict = PartitionVerdict::WRITE_FAILED;
    problem = writeError_;
  }
  if (status != STATUS_SUCCESS) DropBlock(fd, offset, partition.file);
  // The counts follow the phone's own judgement, before an injected status is applied below.
  if (status == STATUS_SUCCESS) {
    partition.bytes += length;
    ++partition.blocks;
  }
  Log("installer: " + std::to_string(length) + " data bytes, checksum " + Hex32(sent) +
      (sent == computed ? " (matches)" : " (does not match " + Hex32(computed) + ")"));
  StepPoint done = {Step::BLOCK_DONE, index, at};
  uint32_t answer = StatusFor({Step::BLOCK_DONE_STATUS, index, at}, status);
  // An injected refusal replaces verdict and reason only when the block itself was good; a real
  // checksum or write failure keeps its own explanation.
  if (answer != STATUS_SUCCESS && status == STATUS_SUCCESS) {
    partition.verdict = PartitionVerdict::REFUSED;
    problem = "status injected";
  }

  // An accepted block with no fault at its answer or the next prompt gets
  // both in one write: the installer waits for each, and a second write would
  // cost it a second read.
  StepPoint next = last ? StepPoint{Step::PARTITION_DONE, index, ANY_INDEX}
                        : StepPoint{Step::NEXT, index, at + 1};
  if (answer == STATUS_SUCCESS && FaultFree({done, {Step::BLOCK_DONE_STATUS, index, at}, next})) {
    if (!InstallerQuiet(done, MARKER_BLOCK_DONE)) return false;
    const char(&prompt)[4] = last ? MARKER_PARTITION_DONE : MARKER_NEXT;
    // Three groups of four bytes: the block-done marker, the little-endian status, then the next
    // prompt or the partition-done marker.
    uint8_t bytes[12];
    std::memcpy(bytes, MARKER_BLOCK_DONE, 4);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(answer >> (8 * i));
    std::memcpy(bytes + 8, prompt, 4);
    if (!Send(bytes, sizeof bytes, false, Quoted(MARKER_BLOCK_DONE) + " and " + Quoted(prompt))) {
      return false;
    }
    Log("phone: " + std::string(MARKER_BLOCK_DONE, 4) + " " + std::to_string(answer));
    Log("phone: " + std::string(prompt, 4));
    prompted = true;
    return true;
  }
  // This path leaves prompted false, so the following prompt or partition-done marker is sent by
  // its own Answer, where its faults apply.
  if (!Answer(done, MARKER_BLOCK_DONE, &answer)) return false;
  if (answer != STATUS_SUCCESS) {
    End(SessionResult::REFUSED,
        where + ": " + problem + " (\"EBK!\" status " + std::to_string(answer) + ")");
    return false;
  }
  return true;
}

// Each read asks for at most what is left of this block, so got never passes end and no byte of a
// later message is taken. The step timeout starts again with every read, so a slow block is fine
// as long as bytes keep coming.
bool BootLoader::TakeBlock(const std::string& where, uint32_t length, int fd, off_t offset,
                           const std::string& file, uint32_t& computed, bool& storing,
                           size_t& storedTo) {
  const size_t end = BLOCK_HEAD + length;
  const std::string forWhere = " for " + where;
  size_t got = 0;
  while (got < end) {
    size_t n = 0;
    IoStatus status = ReadSome(link_.Fd(), block_ + got, end - got, n,
                               Earlier(DeadlineIn(options_.stepTimeout), overall_));
    if (status != IoStatus::OK) {
      if (got < 4) {
        std::string came = got > 0 ? " (" + std::to_string(got) + " of 4 bytes came)" : "";
        return IoFailed(status,
                        "while the phone waited for " + Quoted(MARKER_BLOCK) + forWhere + came);
      }
      // Once the marker is in, the messages count only what follows it: 4 checksum bytes plus the
      // data. For 1000 data bytes, want is 1004.
      size_t want = end - 4;
      std::string came =
          got > 4 ? " (" + std::to_string(got - 4) + " of " + std::to_string(want) + " bytes came)"
                  : "";
      return IoFailed(status, "while the phone waited for " + where + " (" + std::to_string(want) +
                                  " bytes)" + came);
    }
    size_t before = got;
    got += n;
    // True in exactly one turn, the one whose read completes the marker. A wrong marker ends the
    // session before any data is checksummed or stored.
    if (before < 4 && got >= 4) {
      if (std::memcmp(block_, MARKER_BLOCK, 4) != 0) {
        End(SessionResult::PROTOCOL_ERROR, "expected " + Quoted(MARKER_BLOCK) + forWhere +
                                               " from the installer, got " + BytesText(block_, 4));
        return false;
      }
      Log("installer: " + std::string(MARKER_BLOCK, 4) + forWhere);
    }
    if (got > BLOCK_HEAD) {
      // A read can straddle the head and the data. If got goes from 6 to 20, from is 8 and the 12
      // data bytes are added to the checksum, so each data byte is counted once.
      size_t from = before > BLOCK_HEAD ? before : BLOCK_HEAD;
      computed = PhoneChecksumUpdate(computed, block_ + from, got - from);
    }
    // Writes only once at least STORE_PIECE bytes are waiting, and never on the final read: that
    // remainder is left to ReceiveBlock, after the checksum comparison. A failed write clears
    // storing, but the block is still read to its end so that the installer can be answered.
    if (storing && got < end && got >= storedTo + STORE_PIECE) {
      storing = Store(fd, offset, storedTo, got, file);
      if (storing) storedTo = got;
    }
  }
  return true;
}

// offset is where this block begins, and blocks come in order, so cutting there keeps those before
// it. With no open file it does nothing, and a failed cut is only logged.
void BootLoader::DropBlock(int fd, off_t offset, const std::string& file) {
  if (fd >= 0 && ftruncate(fd, offset) != 0) {
    Log("cannot cut " + file + " back to its accepted blocks: " + std::strerror(errno));
  }
}

// Loops because pwrite may write less than asked. Buffer positions include the head, so BLOCK_HEAD
// is taken off again: from = 8 lands exactly at offset.
bool BootLoader::Store(int fd, off_t offset, size_t from, size_t to, const std::string& file) {
  while (from < to) {
    ssize_t n =
        pwrite(fd, block_ + from, to - from, offset + static_cast<off_t>(from - BLOCK_HEAD));
    if (n <= 0) {
      // A return of 0 does not set errno, so it is reported as a full disk instead of with a stale
      // error.
      writeError_ = "cannot write " + file + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    from += static_cast<size_t>(n);
  }
  return true;
}

// The first matching status fault wins and only that one is counted; later matches for the same
// step are ignored.
uint32_t BootLoader::StatusFor(StepPoint statusStep, uint32_t phoneStatus) {
  for (Fault& f : options_.faults) {
    if (f.kind == FaultKind::STATUS && StepMatches(f.at, statusStep)) {
      ++f.times;
      return f.value;
    }
  }
  return phoneStatus;
}

// Ends the session with the result that fits the failure. It always returns false so that callers
// can write "return IoFailed(...)". waitingFor has to read on from phrases such as "the installer
// hung up".
bool BootLoader::IoFailed(IoStatus status, const std::string& waitingFor) {
  switch (status) {
    case IoStatus::TIMEOUT:
      End(SessionResult::TIMEOUT,
          (Expired(overall_)
               ? std::string("the run's time limit (--timeout) passed ")
               : "no byte for --step-timeout (" + SecondsText(options_.stepTimeout) + ") ") +
              waitingFor);
      break;
    case IoStatus::CLOSED:
      End(SessionResult::DISCONNECTED, "the installer hung up " + waitingFor);
      break;
    case IoStatus::INTERRUPTED:
      End(SessionResult::INTERRUPTED, "interrupted " + waitingFor);
      break;
    default:
      End(SessionResult::FAILED, std::string(IoStatusText(status)) + " " + waitingFor);
      break;
  }
  return false;
}

void BootLoader::End(SessionResult result, const std::string& reason) {
  report_.result = result;
  report_.reason = reason;
  Log(std::string("end: ") + SessionResultName(result) + (reason.empty() ? "" : ": " + reason));
  // Completed and refused sessions got their last answer from the phone and close through Finish;
  // every other result drops the link through HangUp.
  if (result == SessionResult::COMPLETED || result == SessionResult::REFUSED) {
    link_.Finish();
  } else {
    link_.HangUp();
  }
}

// Lines are kept whether or not they are printed. The number kept so far is also an argument to
// MarkerJunk in Answer, so an added or removed line changes what that call receives.
void BootLoader::Log(const std::string& line) {
  report_.conversation.push_back(line);
  if (options_.verbose) std::printf("  %s\n", line.c_str());
}
