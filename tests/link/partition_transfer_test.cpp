/*
 * Checks SendPartition against the boot loader's side of the exchange. The PC writes PRT!; for
 * each block it then waits for NXT!, writes BLK!, sends a checksum followed by the data, and reads
 * EBK! with a status; PFM! ends the exchange. Some tests run a reader thread and let
 * BootLoaderModel answer as the PC writes, while others put the answers into the ring beforehand.
 * The fixture replaces the global transfer buffer, clock, page window and partition table for each
 * test.
 */
#include "engine/partition_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "engine/error_log.h"
#include "engine/partition_table.h"
#include "engine/shared_state.h"
#include "tests/link/link_support.h"

namespace {

// Both sizes are whole multiples of the 8192-byte write piece: 66 pieces for FULL and 64 for
// NOSPR_FULL. The 4 checksum bytes in front of the data therefore push each full block into one
// more, short piece.
constexpr uint32_t FULL = 540672;
constexpr uint32_t NOSPR_FULL = 524288;

// Reflected CRC-32, bit by bit, as the boot loader checks it.
uint32_t ReferenceChecksum(const uint8_t* data, size_t length) {
  // Starts at zero and is not inverted at the end, unlike the common CRC-32, so a run of zero
  // bytes has checksum 0.
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// Lowest byte first: Word(2) is the bytes 02 00 00 00. The zeros are part of the string, so its
// size has to be used.
std::string Word(uint32_t value) {
  return Bytes({static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

std::vector<uint32_t> PieceLengths(uint32_t length) {
  std::vector<uint32_t> pieces(length / 8192, 8192);
  if (length % 8192 != 0) pieces.push_back(length % 8192);
  return pieces;
}

// The boot loader's side of one partition: it parses what the PC writes,
// answers each step, and notes every departure from the exchange.
class BootLoaderModel {
 public:
  BootLoaderModel(LiveLink& live, std::vector<uint32_t> blocks, std::vector<uint32_t> statuses,
                  bool answersInOneRead)
      : live_(live),
        blocks_(std::move(blocks)),
        statuses_(std::move(statuses)),
        answersInOneRead_(answersInOneRead) {
    // The callback keeps this, so the model must live as long as the link may write. It also
    // refers to the LiveLink, which the tests therefore declare first.
    live_.phone.onWrite = [this](const std::string& bytes) { OnWrite(bytes); };
  }

  std::vector<std::string> faults;
  std::string received;

 private:
  // Runs on the thread that calls SendPartition, inside its Write. Bytes gather in pending_ and
  // the loop consumes whole markers and messages, so parsing does not depend on how the PC splits
  // its writes.
  void OnWrite(const std::string& bytes) {
    // The phone answers only after the PC wrote, so a PC that waited for
    // every answer has read all of them when it writes.
    if (live_.phone.PendingReads() != 0 || live_.link->ring.Buffered() != 0) {
      faults.push_back("PC wrote before it had read the phone's answer");
    }
    pending_ += bytes;
    for (;;) {
      switch (state_) {
        case State::Partition:
        case State::Block: {
          if (pending_.size() < 4) return;
          const std::string marker = pending_.substr(0, 4);
          pending_.erase(0, 4);
          if (state_ == State::Partition && marker == "PRT!") {
            live_.phone.Feed("NXT!");
            state_ = State::Block;
          } else if (state_ == State::Block && marker == "BLK!" && block_ < blocks_.size()) {
            state_ = State::Message;
          } else {
            faults.push_back("unexpected " + marker);
            state_ = State::Finished;
          }
          break;
        }
        case State::Message: {
          const uint32_t length = blocks_[block_];
          // A message is 4 checksum bytes and then the data, and may arrive over many writes.
          // Nothing is consumed until it is complete: 104 bytes for a block of 100.
          if (pending_.size() < length + 4) return;
          const uint8_t* data = reinterpret_cast<const uint8_t*>(pending_.data()) + 4;
          if (pending_.substr(0, 4) != Word(ReferenceChecksum(data, length))) {
            faults.push_back("checksum of block " + std::to_string(block_));
          }
          received.append(pending_, 4, length);
          pending_.erase(0, length + 4);
          // A block without a listed status is accepted with 1, so an empty list accepts every
          // block.
          const uint32_t status = block_ < statuses_.size() ? statuses_[block_] : 1;
          ++block_;
          const std::string done = "EBK!" + Word(status);
          std::string next;
          // Any status but 1 ends the exchange with neither NXT! nor PFM!. Whatever the PC writes
          // after that is a fault.
          if (status != 1) {
            state_ = State::Finished;
          } else if (block_ < blocks_.size()) {
            next = "NXT!";
            state_ = State::Block;
          } else {
            next = "PFM!";
            state_ = State::Finished;
          }
          // Joined, the reader gets EBK!, the status and the next marker as one read of 12 bytes,
          // so the PC must keep the marker for its next wait. Split, they come as 8 and 4 bytes.
          if (answersInOneRead_) {
            live_.phone.Feed(done + next);
          } else {
            live_.phone.Feed(done);
            if (!next.empty()) live_.phone.Feed(next);
          }
          break;
        }
        // Also reached in the same call after the last step or an unexpected marker, so surplus
        // bytes in that write are reported at once. Clearing them keeps the next write from
        // reporting them again.
        case State::Finished:
          if (!pending_.empty()) faults.push_back("bytes after the end of the exchange");
          pending_.clear();
          return;
      }
    }
  }

  enum class State { Partition, Block, Message, Finished };
  LiveLink& live_;
  std::vector<uint32_t> blocks_;
  std::vector<uint32_t> statuses_;
  bool answersInOneRead_;
  State state_ = State::Partition;
  size_t block_ = 0;
  std::string pending_;
};

// Counts the captions set on it; stands for the progress page.
LRESULT CALLBACK CaptionProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The count is kept in the window's user data, which tests set back to 0. DefWindowProcW still
  // stores the text, so Caption() can read it.
  if (message == WM_SETTEXT) {
    SetWindowLongPtrW(window, GWLP_USERDATA, GetWindowLongPtrW(window, GWLP_USERDATA) + 1);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

DWORD fakeNow = 0;
DWORD fakeStep = 0;
// Each reading moves the clock on, so two consecutive readings differ by exactly fakeStep: 5000
// and then 6000 with a step of 1000.
DWORD FakeTicks() {
  const DWORD now = fakeNow;
  fakeNow += fakeStep;
  return now;
}

class PartitionTransfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW probeClass = {};
    probeClass.lpfnWndProc = CaptionProbeProc;
    probeClass.hInstance = GetModuleHandleW(nullptr);
    probeClass.lpszClassName = L"OrlixCaptionProbe";
    RegisterClassW(&probeClass);
    directory_ = new std::wstring(MakeScratchDirectory());
  }

  void SetUp() override {
    // Page by page, so that a test can make part of it unwritable.
    TransferBuffer = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, TRANSFER_BUFFER_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(nullptr, TransferBuffer);
    savedTicks_ = TickSource;
    TickSource = FakeTicks;
    fakeNow = 5000;
    fakeStep = 1000;
    page_ = CreateWindowExW(0, L"OrlixCaptionProbe", L"Installing", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                            100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, page_);
    CurrentPageWindow = page_;
    LoadedPartitionTable = PartitionTable{};
    TakeFailures();
  }

  // The globals are cleared or restored so that none keeps pointing at a destroyed window or
  // released memory. MEM_RELEASE requires size 0 and frees all the pages, whatever protection a
  // test gave them.
  void TearDown() override {
    CurrentPageWindow = nullptr;
    DestroyWindow(page_);
    TickSource = savedTicks_;
    VirtualFree(TransferBuffer, 0, MEM_RELEASE);
    TransferBuffer = nullptr;
    TakeFailures();
  }

  // A data file of size bytes (the pattern); its first bytes are returned.
  std::wstring MakeDataFile(const std::string& name, uint32_t size) {
    const std::wstring path = *directory_ + L"\\" + std::wstring(name.begin(), name.end());
    EXPECT_TRUE(WriteFileBytes(path, PatternBytes(size)));
    return path;
  }

  // Clearing the entry first supplies the zeros after the name and the path; a path that is too
  // long is cut to leave room for its terminator. The count only grows here: index 1 makes it 2,
  // and setting index 0 again leaves it at 2.
  void SetPartition(uint32_t index, uint32_t dataLength, PartitionFlags flags,
                    const std::wstring& path) {
    PartitionEntry& entry = LoadedPartitionTable.entries[index];
    entry = PartitionEntry{};
    memcpy(entry.name, "system", 6);
    entry.flags = flags;
    entry.type = PARTITION_TYPE_YA;
    entry.dataLength = dataLength;
    for (size_t i = 0; i < path.size() && i + 1 < DATA_FILE_PATH_UNITS; ++i) {
      entry.dataFile[i] = static_cast<Utf16>(path[i]);
    }
    if (LoadedPartitionTable.count <= index) LoadedPartitionTable.count = index + 1;
  }

  std::wstring Caption() {
    wchar_t text[128] = {};
    GetWindowTextW(page_, text, 128);
    return text;
  }
  LONG_PTR CaptionsSet() { return GetWindowLongPtrW(page_, GWLP_USERDATA); }

  // Nobody holds the file once SendPartition has returned.
  static bool IsClosed(const std::wstring& path) {
    // Share mode 0 asks for the file alone, so the open fails while another handle has it open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  }

  static std::wstring* directory_;
  HWND page_ = nullptr;
  DWORD (*savedTicks_)() = nullptr;
};
std::wstring* PartitionTransfer::directory_ = nullptr;

TEST_F(PartitionTransfer, SendsTheDataInBlocksOfTheChosenSize) {
  // dataLength is what the table claims and fileSize what is on disk; they differ in the last two
  // cases. In the very last one the low 32 bits of the size are 10, less than the 100 bytes
  // wanted, so a check of the low half alone would refuse the file.
  struct Case {
    const char* name;
    uint32_t dataLength;
    uint64_t fileSize;
    PartitionFlags flags;
    std::vector<uint32_t> blocks;
    bool answersInOneRead;
  };
  const Case cases[] = {
      {"exactly one full block", FULL, FULL, 0, {FULL}, false},
      {"one full block and one byte", FULL + 1, FULL + 1, 0, {FULL, 1}, false},
      {"only a partial block", 100, 100, 0, {100}, false},
      {"two nospr blocks",
       2 * NOSPR_FULL,
       2 * NOSPR_FULL,
       PARTITION_FLAG_NOSPR,
       {NOSPR_FULL, NOSPR_FULL},
       true},
      {"nospr with a rest",
       NOSPR_FULL + 8193,
       NOSPR_FULL + 8193,
       PARTITION_FLAG_NOSPR | PARTITION_FLAG_RO,
       {NOSPR_FULL, 8193},
       false},
      {"two full blocks and a rest", 2 * FULL + 5, 2 * FULL + 5, 0, {FULL, FULL, 5}, true},
      {"a file that grew sends only the data length", FULL + 1, FULL + 70000, 0, {FULL, 1}, false},
      {"a file of 4 GiB and more is long enough", 100, 0x100000000ull + 10, 0, {100}, false},
  };
  int fileNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = *directory_ + L"\\plan" + std::to_wstring(fileNumber++) + L".img";
    // At most 2 MiB are really written; a larger size is reached below by moving the end of the
    // file. The 100 bytes sent in that case still lie within the pattern.
    const uint32_t written = c.fileSize > 0x200000 ? 0x200000 : static_cast<uint32_t>(c.fileSize);
    const std::vector<uint8_t> image = PatternBytes(written);
    ASSERT_TRUE(WriteFileBytes(path, image));
    if (c.fileSize > written) {
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      LARGE_INTEGER end;
      end.QuadPart = static_cast<LONGLONG>(c.fileSize);
      ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
      CloseHandle(file);
    }
    SetPartition(0, c.dataLength, c.flags, path);
    SetWindowLongPtrW(page_, GWLP_USERDATA, 0);

    LiveLink live;
    BootLoaderModel phone(live, c.blocks, {}, c.answersInOneRead);
    ASSERT_TRUE(StartReader(*live.link));
    EXPECT_TRUE(SendPartition(0, *live.link));

    EXPECT_EQ(std::vector<std::string>{}, phone.faults);
    EXPECT_TRUE(phone.received == std::string(image.begin(), image.begin() + c.dataLength));
    // This 4 is PRT! and the one in the loop is BLK!. Blocks {FULL, 1} give 4, 4, 66 times 8192,
    // 4, and then 4 and 5 for the last block.
    std::vector<uint32_t> expectedLengths = {4};
    for (uint32_t block : c.blocks) {
      expectedLengths.push_back(4);
      for (uint32_t piece : PieceLengths(block + 4)) expectedLengths.push_back(piece);
    }
    std::vector<uint32_t> lengths;
    for (const std::string& write : live.phone.Writes()) lengths.push_back(write.size());
    EXPECT_EQ(expectedLengths, lengths);
    // One speed caption per full block, none for the partial one.
    uint32_t fullBlocks = 0;
    for (uint32_t block : c.blocks) fullBlocks += block == FULL || block == NOSPR_FULL;
    EXPECT_EQ(static_cast<LONG_PTR>(fullBlocks), CaptionsSet());
    EXPECT_EQ(0u, live.link->ring.Buffered());
    EXPECT_EQ(0u, ErrorLogCount());
    EXPECT_TRUE(IsClosed(path));
    DeleteFileW(path.c_str());
  }
}

TEST_F(PartitionTransfer, ShowsTheSpeedOfEveryFullBlock) {
  // The caption holds bytes per second, the same divided by 1024, and the milliseconds taken. For
  // 540672 bytes in 16 ms that is 540672 * 1000 / 16 = 33792000, then 33000. From 0xFFFFFF00 a
  // step of 1000 wraps the clock to 744, and the unsigned difference is still 1000.
  struct Case {
    uint32_t dataLength;
    PartitionFlags flags;
    DWORD start;
    DWORD step;
    const wchar_t* caption;
  };
  const Case cases[] = {
      {FULL, 0, 5000, 1000, L"Speed 540672 [528 kbytes/sec] 1000"},
      {FULL + 1, 0, 5000, 1000, L"Speed 540672 [528 kbytes/sec] 1000"},
      {FULL, 0, 0xFFFFFF00u, 1000, L"Speed 540672 [528 kbytes/sec] 1000"},
      {NOSPR_FULL, PARTITION_FLAG_NOSPR, 5000, 1000, L"Speed 524288 [512 kbytes/sec] 1000"},
      {FULL, 0, 5000, 16, L"Speed 33792000 [33000 kbytes/sec] 16"},
      {FULL, 0, 5000, 3, L"Speed 180224000 [176000 kbytes/sec] 3"},
      // Within one tick of the clock: shown as 1 ms.
      {FULL, 0, 5000, 0, L"Speed 540672000 [528000 kbytes/sec] 1"},
      {100, 0, 5000, 1000, L"Installing"},
  };
  const std::wstring path = MakeDataFile("speed.img", FULL + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dataLength << " bytes, step " << c.step);
    // Set anew for each case, so that the 100-byte case shows that a partial block leaves the
    // caption alone.
    SetWindowTextW(page_, L"Installing");
    SetPartition(0, c.dataLength, c.flags, path);
    fakeNow = c.start;
    fakeStep = c.step;
    LiveLink live;
    std::vector<uint32_t> blocks;
    const uint32_t blockSize = c.flags & PARTITION_FLAG_NOSPR ? NOSPR_FULL : FULL;
    for (uint32_t left = c.dataLength; left > 0; left -= std::min(left, blockSize)) {
      blocks.push_back(std::min(left, blockSize));
    }
    BootLoaderModel phone(live, blocks, {}, false);
    ASSERT_TRUE(StartReader(*live.link));
    EXPECT_TRUE(SendPartition(0, *live.link));
    EXPECT_EQ(std::wstring(c.caption), Caption());
  }
}

TEST_F(PartitionTransfer, RefusedBlocksRecordTheirStatusText) {
  // Only status 3 has different texts for a full and a partial block. Status 1 is not listed
  // because it means acceptance. 0x101 has 1 in its low byte and must still be refused, so the
  // whole 32-bit value counts.
  struct Case {
    uint32_t status;
    const char* fullText;
    const char* partialText;
  };
  const Case cases[] = {
      {0, "Partition unknown error", "Partition unknown error"},
      {2, "Partition CRC error", "Partition CRC error"},
      {3, "Partition receive CRC error", "Partition receive error"},
      {4, "Partition generic error", "Partition generic error"},
      {5, "Partition receive data error", "Partition receive data error"},
      {6, "Wrong block.", "Wrong block."},
      {7, "Wrong partition.", "Wrong partition."},
      {8, "Block is after end.", "Block is after end."},
      {9, "SI flash must have all sectors full.", "SI flash must have all sectors full."},
      {10, "flash write failed.", "flash write failed."},
      {11, "Partition unknown error", "Partition unknown error"},
      {0x101, "Partition unknown error", "Partition unknown error"},
      {4294967295u, "Partition unknown error", "Partition unknown error"},
  };
  const std::wstring path = MakeDataFile("refused.img", 2 * FULL);
  struct Plan {
    const char* name;
    uint32_t dataLength;
    std::vector<uint32_t> blocks;
    std::vector<uint32_t> statuses;
    bool partial;
  };
  for (const Case& c : cases) {
    // The first plan has a block left over, which must not be sent after the refusal. In the
    // second, status 1 accepts the full block so that the refusal meets the partial one.
    const Plan plans[] = {
        {"first full block", 2 * FULL, {FULL, FULL}, {c.status}, false},
        {"partial block after a full one", FULL + 9, {FULL, 9}, {1, c.status}, true},
        {"only a partial block", 100, {100}, {c.status}, true},
    };
    for (const Plan& plan : plans) {
      SCOPED_TRACE(::testing::Message() << "status " << c.status << ", " << plan.name);
      SetPartition(0, plan.dataLength, 0, path);
      SetWindowLongPtrW(page_, GWLP_USERDATA, 0);
      LiveLink live;
      BootLoaderModel phone(live, plan.blocks, plan.statuses, false);
      ASSERT_TRUE(StartReader(*live.link));
      EXPECT_FALSE(SendPartition(0, *live.link));
      // Nothing more is sent after the refusal.
      EXPECT_EQ(std::vector<std::string>{}, phone.faults);
      const std::vector<LoggedFailure> failures = TakeFailures();
      ASSERT_EQ(1u, failures.size());
      EXPECT_EQ(plan.partial ? c.partialText : c.fullText, failures[0].description);
      EXPECT_EQ("engine/partition_transfer.cpp", failures[0].sourceFile);
      // A refused full block sets no caption, so one is expected only where an accepted full block
      // came before the refusal.
      EXPECT_EQ(plan.partial && plan.blocks.size() > 1 ? 1 : 0, static_cast<int>(CaptionsSet()));
      EXPECT_TRUE(IsClosed(path));
    }
  }
}

// Each way a partition can fail, with the chain of records it leaves. The
// phone's answers are in the ring from the start and the link has no reader:
// a wait that finds the ring used up fails at once, as an expired one would.
TEST_F(PartitionTransfer, EveryFailureSiteRecordsItsOwnChain) {
  const std::string N = "NXT!";
  const std::string E1 = "EBK!" + Word(1);
  const std::string W = "wait marker fails";
  // A null fileName means that a file of fileSize bytes is made. failingWrite counts from 1, with
  // 0 for none, and writes includes the failed attempt. The chain {W, ""} is the wait's own record
  // from device_link.cpp, followed by the caller's record without a description.
  struct Case {
    const char* name;
    uint32_t fileSize;
    const wchar_t* fileName;
    // A page of the transfer buffer turns read-only after this write (0: from
    // the start; -1: never), so that reading the file into it fails.
    int readOnlyAfterWrite;
    std::string answers;
    uint32_t failingWrite;
    bool result;
    std::vector<std::string> chain;
    size_t writes;
  };
  // Write 1 is PRT!, 2 is BLK!, 3 to 69 are the full block with its checksum (540676 = 66 * 8192 +
  // 4, so 67 pieces), 70 is the second BLK! and 71 the 5-byte message. The numbers in the cases
  // follow from this.
  constexpr uint32_t LENGTH = FULL + 1;  // a full block and a partial block of 1 byte
  // The answers reach just up to the step that is to fail. A block is read from the file before
  // the wait for its NXT!, so the case that fails to read the full block needs no answers and has
  // one write.
  const Case cases[] = {
      {"data file missing",
       LENGTH,
       L"missing.img",
       -1,
       "",
       0,
       false,
       {"open partition file failed"},
       0},
      {"data file shrank",
       FULL,
       nullptr,
       -1,
       "",
       0,
       false,
       {"size mismatch. file modified while program is running"},
       0},
      {"writing PRT! fails", LENGTH, nullptr, -1, "", 1, false, {""}, 1},
      {"reading a full block fails",
       LENGTH,
       nullptr,
       0,
       "",
       0,
       false,
       {"read part file failed"},
       1},
      {"NXT! for a full block missing", LENGTH, nullptr, -1, "", 0, false, {W, ""}, 1},
      {"writing BLK! of a full block fails", LENGTH, nullptr, -1, N, 2, false, {""}, 2},
      {"sending a full block fails", LENGTH, nullptr, -1, N, 3, false, {""}, 3},
      {"EBK! for a full block missing", LENGTH, nullptr, -1, N, 0, false, {W, ""}, 69},
      {"status of a full block cut short", LENGTH, nullptr, -1, N + "EBK!\x01", 0, false, {""}, 69},
      {"full block refused",
       LENGTH,
       nullptr,
       -1,
       N + "EBK!" + Word(2),
       0,
       false,
       {"Partition CRC error"},
       69},
      {"reading the partial block fails",
       LENGTH,
       nullptr,
       69,
       N + E1,
       0,
       false,
       {"read part file failed"},
       69},
      {"NXT! for the partial block missing", LENGTH, nullptr, -1, N + E1, 0, false, {W, ""}, 69},
      {"writing BLK! of the partial block fails",
       LENGTH,
       nullptr,
       -1,
       N + E1 + N,
       70,
       false,
       {""},
       70},
      {"sending the partial block fails", LENGTH, nullptr, -1, N + E1 + N, 71, false, {""}, 71},
      {"EBK! for the partial block missing",
       LENGTH,
       nullptr,
       -1,
       N + E1 + N,
       0,
       false,
       {W, ""},
       71},
      {"status of the partial block cut short",
       LENGTH,
       nullptr,
       -1,
       N + E1 + N + "EBK!",
       0,
       false,
       {""},
       71},
      {"partial block refused",
       LENGTH,
       nullptr,
       -1,
       N + E1 + N + "EBK!" + Word(2),
       0,
       false,
       {"Partition CRC error"},
       71},
      {"PFM! missing", LENGTH, nullptr, -1, N + E1 + N + E1, 0, false, {W, ""}, 71},
      {"everything answered", LENGTH, nullptr, -1, N + E1 + N + E1 + "PFM!", 0, true, {}, 71},
  };
  std::set<int32_t> ownSites;
  size_t failingCases = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path =
        c.fileName ? *directory_ + L"\\" + c.fileName : MakeDataFile("sites.img", c.fileSize);
    SetPartition(0, LENGTH, 0, path);
    LiveLink live;
    live.phone.failingWrite = c.failingWrite;
    DWORD previous = 0;
    if (c.readOnlyAfterWrite == 0) {
      // Protection applies to whole pages, so a length of 1 is enough. Offset 300000 lies inside
      // the 540672 bytes of the full block.
      ASSERT_TRUE(VirtualProtect(TransferBuffer + 300000, 1, PAGE_READONLY, &previous));
    } else if (c.readOnlyAfterWrite > 0) {
      live.phone.onWrite = [&](const std::string&) {
        if (live.phone.Writes().size() == static_cast<size_t>(c.readOnlyAfterWrite)) {
          // Runs inside the 69th Write, the last piece of the full block, and so before the
          // partial block is read. That block is a single byte, so the first page is the one to
          // protect.
          VirtualProtect(TransferBuffer, 1, PAGE_READONLY, &previous);
        }
      };
    }
    live.link->ring.Put(reinterpret_cast<const uint8_t*>(c.answers.data()),
                        static_cast<uint32_t>(c.answers.size()));

    EXPECT_EQ(c.result, SendPartition(0, *live.link));
    const std::vector<LoggedFailure> failures = TakeFailures();
    std::vector<std::string> chain;
    for (const LoggedFailure& failure : failures) chain.push_back(failure.description);
    EXPECT_EQ(c.chain, chain);
    if (chain.size() == 2) {
      EXPECT_EQ("engine/device_link.cpp", failures[0].sourceFile);
    }
    if (!failures.empty()) {
      EXPECT_EQ("engine/partition_transfer.cpp", failures.back().sourceFile);
      // The last record comes from SendPartition's own file, and its line tells the failure sites
      // apart. Two cases failing at the same line would leave the set smaller than failingCases.
      ownSites.insert(failures.back().line);
      ++failingCases;
    }
    EXPECT_EQ(c.writes, live.phone.Writes().size());
    // Undoes either protection change, since the next case uses the same buffer.
    VirtualProtect(TransferBuffer, TRANSFER_BUFFER_SIZE, PAGE_READWRITE, &previous);
    if (c.fileName == nullptr) {
      EXPECT_TRUE(IsClosed(path));
    }
  }
  // Every case above fails at a site of its own.
  EXPECT_EQ(failingCases, ownSites.size());
}

TEST_F(PartitionTransfer, NothingToSendAndIndexBeyondTheTable) {
  // The file does not exist, so success without a record shows that a length of 0 returns before
  // any open.
  SetPartition(0, 0, 0, *directory_ + L"\\no-such-file.img");
  SetPartition(1, 100, 0, MakeDataFile("second.img", 100));
  LiveLink live;
  EXPECT_TRUE(SendPartition(0, *live.link));
  EXPECT_FALSE(SendPartition(2, *live.link));
  // Entry 0 is still filled in, so the count alone must make the index invalid. 0xFFFFFFFF would
  // wrap to 0 if one were added to it.
  LoadedPartitionTable.count = 0;
  EXPECT_FALSE(SendPartition(0, *live.link));
  EXPECT_FALSE(SendPartition(0xFFFFFFFFu, *live.link));
  EXPECT_EQ(0u, live.phone.Writes().size());
  EXPECT_EQ(0u, ErrorLogCount());
}

}  // namespace

namespace {

// A file whose reported size is larger than what a read delivers: a kernel
// attribute file, reached through the drive that maps the host's root. Where
// there is no such file the case cannot be set up.
TEST_F(PartitionTransfer, ShortReadOfTheFileIsAFailure) {
  const wchar_t* shortFile = L"Z:\\sys\\devices\\system\\cpu\\online";
  if (GetFileAttributesW(shortFile) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no file that reads shorter than its size";
  }
  SetPartition(0, 100, 0, shortFile);
  LiveLink live;
  // The answers for a complete success are ready, which leaves the short read as the reason for
  // the failure.
  const std::string answers = "NXT!EBK!" + Word(1) + "PFM!";
  live.link->ring.Put(reinterpret_cast<const uint8_t*>(answers.data()),
                      static_cast<uint32_t>(answers.size()));
  EXPECT_FALSE(SendPartition(0, *live.link));
  EXPECT_EQ(std::vector<std::string>{"read part file failed"}, TakeDescriptions());
  EXPECT_EQ(std::vector<std::string>{"PRT!"}, live.phone.Writes());
}

}  // namespace
