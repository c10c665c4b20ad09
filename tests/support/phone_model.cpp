/*
 * Plays the phone's side of the exchange as a state machine that runs inside the transport's write
 * callback. Each write is appended to pending_, and the loop takes whole messages off its front
 * until too few bytes remain, so messages may come split or joined. The layout block, or the block
 * lengths given to the constructor, fills plans_, while partition_, sent_ and blocks_ mark the
 * place reached in them. Answers are queued on the same transport as reads, and departures from
 * the conversation collect in faults.
 */
#include "tests/support/phone_model.h"

#include "tests/support/pattern_bytes.h"

namespace {

// The wire facts the model reads on its own, apart from the engine's.
constexpr uint32_t FULL_BLOCK = 540672;
constexpr uint32_t NOSPR_BLOCK = 524288;
constexpr uint8_t NOSPR_FLAG = 0x04;
constexpr size_t LAYOUT_BYTES = 460;
constexpr size_t LAYOUT_SLOTS_AT = 12;
constexpr size_t SLOT_BYTES = 28;

uint32_t Little32(const uint8_t* bytes) {
  // Bytes promote to int, so the top one is cast first: shifted by 24 as an int, a value from 0x80
  // up would not fit.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

uint32_t ReferenceChecksum(const uint8_t* data, size_t length) {
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

PhoneModel::PhoneModel(ScriptedTransport& wire) : wire_(wire), state_(State::START) {
  // The callback holds this, so the model must stay alive and in place for as long as the
  // transport is written to.
  wire_.onWrite = [this](const std::string& bytes) { OnWrite(bytes); };
}

PhoneModel::PhoneModel(ScriptedTransport& wire, std::vector<uint32_t> blocks)
    : wire_(wire), state_(State::PARTITION), blockLengths_(std::move(blocks)) {
  answersInOneRead = false;
  uint32_t length = 0;
  for (uint32_t block : blockLengths_) length += block;
  // OnWrite compares sent_ with this sum to see the partition's end: blocks of 540672 and 1 make
  // 540673. The block lengths themselves come from the list.
  plans_.push_back({length, blockLengths_.empty() ? FULL_BLOCK : blockLengths_.front()});
  wire_.onWrite = [this](const std::string& bytes) { OnWrite(bytes); };
}

void PhoneModel::Answer(const std::string& step, const std::string& bytes) {
  // The named step itself gets no answer here, while OnWrite still moves on to its next state.
  if (step == silentAfter) return;
  wire_.Feed(bytes);
  // The failure queues behind the answer, so the reader gets these bytes first and fails on the
  // read after them.
  if (step == hangUpAfter) wire_.FeedFailure();
}

void PhoneModel::Fault(const std::string& what) {
  faults.push_back(what);
  state_ = State::DONE;
}

void PhoneModel::ReadLayout(const uint8_t* block) {
  // The checksum covers bytes 12 to 459, which are 16 slots of 28 bytes.
  if (Little32(block) !=
      ReferenceChecksum(block + LAYOUT_SLOTS_AT, LAYOUT_BYTES - LAYOUT_SLOTS_AT)) {
    Fault("layout checksum");
  }
  const uint32_t count = Little32(block + 4);
  // The cap of 16 keeps a larger count from reading past the block, since 12 + 16 * 28 is 460.
  for (uint32_t i = 0; i < count && i < 16; ++i) {
    const uint8_t* slot = block + LAYOUT_SLOTS_AT + i * SLOT_BYTES;
    const uint32_t blockSize = (slot[24] & NOSPR_FLAG) ? NOSPR_BLOCK : FULL_BLOCK;
    // A slot of length 0 gets no plan, so no "PRT!" is expected for it.
    if (Little32(slot + 20) != 0) plans_.push_back({Little32(slot + 20), blockSize});
  }
}

PhoneModel::State PhoneModel::NextPartition() const {
  return partition_ < plans_.size() ? State::PARTITION : State::DONE;
}

uint32_t PhoneModel::BlockLength() const {
  // Past the end of the list the length is 0, which OnWrite reports as a block after the last.
  if (!blockLengths_.empty()) return blocks_ < blockLengths_.size() ? blockLengths_[blocks_] : 0;
  const Plan& plan = plans_[partition_];
  const uint32_t left = plan.dataLength - sent_;
  // A plan of 540673 bytes in blocks of 540672 gives 540672 and then 1.
  return left < plan.blockSize ? left : plan.blockSize;
}

void PhoneModel::OnWrite(const std::string& bytes) {
  if (answerUnread && answerUnread())
    faults.push_back("PC wrote before it had read the phone's answer");
  pending_ += bytes;
  for (;;) {
    if (state_ == State::START) {
      if (pending_.size() < 4) return;
      if (pending_.compare(0, 4, "STR!") != 0) return Fault("no STR!");
      pending_.erase(0, 4);
      Answer("rdy", "RDY!DID!" + Word(deviceStatus));
      state_ = State::CONFIG;
    } else if (state_ == State::CONFIG) {
      if (pending_.size() < 4 + LAYOUT_BYTES) return;
      if (pending_.compare(0, 4, "CFG!") != 0) return Fault("no CFG!");
      // The pointer leads into pending_, so this comes before the erase; it also comes before
      // NextPartition, which looks at the plans added here.
      ReadLayout(reinterpret_cast<const uint8_t*>(pending_.data()) + 4);
      pending_.erase(0, 4 + LAYOUT_BYTES);
      state_ = layoutStatus == 1 ? NextPartition() : State::DONE;
      // A layout without data leaves no partition to wait for, so "EOF!" has to go out together
      // with "CFN!".
      const bool nothingToSend = layoutStatus == 1 && state_ == State::DONE;
      Answer("cfn", "CFN!" + Word(layoutStatus) + (nothingToSend ? "EOF!" + Word(endStatus) : ""));
    } else if (state_ == State::PARTITION) {
      if (pending_.size() < 4) return;
      if (pending_.compare(0, 4, "PRT!") != 0) return Fault("unexpected " + pending_.substr(0, 4));
      pending_.erase(0, 4);
      partitions.emplace_back();
      Answer("prt", "NXT!");
      state_ = State::BLOCK;
    } else if (state_ == State::BLOCK) {
      const uint32_t length = BlockLength();
      // The tag is judged as soon as four bytes are there, so another kind of message is reported
      // at once instead of being held until a block's length has come.
      if (pending_.size() >= 4 && pending_.compare(0, 4, "BLK!") != 0) {
        return Fault("unexpected " + pending_.substr(0, 4));
      }
      if (length == 0) return Fault("a block after the last");
      // The tag and the checksum take 8 bytes, and the data follows.
      if (pending_.size() < 8 + length) return;
      const uint8_t* message = reinterpret_cast<const uint8_t*>(pending_.data()) + 4;
      // A wrong checksum is only noted: the data is still kept and the block gets its scripted
      // status.
      if (Little32(message) != ReferenceChecksum(message + 4, length)) {
        faults.push_back("checksum of block " + std::to_string(blocks_));
      }
      partitions.back().append(pending_, 8, length);
      pending_.erase(0, 8 + length);
      sent_ += length;
      const uint32_t status = blocks_ < blockStatuses.size() ? blockStatuses[blocks_] : 1;
      ++blocks_;
      const std::string done = "EBK!" + Word(status);
      std::string next;
      if (status != 1) {
        state_ = State::DONE;
      } else if (sent_ < plans_[partition_].dataLength) {
        next = "NXT!";
      } else {
        // NextPartition reads partition_, so it is raised first. blocks_ runs on, because it
        // indexes the statuses across partitions.
        ++partition_;
        sent_ = 0;
        // A single partition's exchange stops at "PFM!"; a whole installation adds "EOF!" once no
        // plan is left.
        const bool single = !blockLengths_.empty();
        state_ = single ? State::DONE : NextPartition();
        next =
            "PFM!" + std::string(!single && state_ == State::DONE ? "EOF!" + Word(endStatus) : "");
      }
      // An empty next must not be fed by itself, because Feed turns an empty string into an empty
      // read.
      if (answersInOneRead || next.empty()) {
        Answer("ebk", done + next);
      } else {
        Answer("ebk", done);
        wire_.Feed(next);
      }
    } else {
      // The loop also arrives here straight after the last message; pending_ is then empty and no
      // fault is noted.
      if (!pending_.empty()) faults.push_back("bytes after the end of the exchange");
      pending_.clear();
      return;
    }
  }
}
