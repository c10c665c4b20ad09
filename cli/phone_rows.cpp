#include "cli/phone_rows.h"

#include <chrono>

#include "cli/console.h"
#include "cli/progress_text.h"

namespace {

constexpr uint64_t REDRAW_MS = 100;

// The steady clock does not jump when the system's time is set.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

class RowReporter final : public FlashReporter {
 public:
  RowReporter(PhoneRows& rows, size_t row, std::string device)
      : rows_(rows), row_(row), device_(std::move(device)) {}

  void LayoutAccepted(const PartitionTable&) override {}
  void LayoutRejected(const LayoutDiagnostics&) override {}
  void Say(const std::string& line) override { rows_.Set(row_, line, true); }
  void CtrlCEchoed() override { rows_.CtrlCEchoed(); }
  void Connected(const std::string&, uint32_t) override {}
  void Block(const PartitionTable&, const BlockProgress& block, const ProgressLine& line) override {
    // The last block is forced, or the finished state could be held back by the redraw limit.
    rows_.Set(row_, ProgressLineText(line), block.bytesDone == block.bytesTotal);
  }
  void Partition(const PartitionTable&, uint32_t, uint32_t, uint32_t) override {}
  // A failure's whole report goes above the rows, and the row keeps the first line. Text without a
  // newline is kept whole, as find then gives npos.
  void End(const FlashEnding& ending) override {
    const std::string& text = ending.result.text;
    if (!ending.result.success) rows_.Print(DeviceLines(device_, text));
    rows_.Set(row_, text.substr(0, text.find('\n')), true);
  }
  void TerminalGone() override { rows_.TerminalGone(); }

 private:
  PhoneRows& rows_;
  size_t row_;
  std::string device_;
};

}  // namespace

PhoneRows::PhoneRows(FILE* stream, const std::vector<std::string>& devices)
    : stream_(stream), devices_(devices), texts_(devices.size()), dropped_(devices.size()) {
  for (const std::string& device : devices_) {
    if (device.size() > deviceWidth_) deviceWidth_ = device.size();
  }
}

// The cursor ends below the last row, at the start of a line.
void PhoneRows::Draw() {
  const uint32_t columns = TerminalColumns(stream_);
  std::string out;
  if (drawn_ && drawnLines_ > 0) out += "\x1b[" + std::to_string(drawnLines_) + "A";
  size_t lines = 0;
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (dropped_[i]) continue;
    std::string row = devices_[i];
    row.resize(deviceWidth_, ' ');
    out += "\r\x1b[K" + FitToColumns(row + "  " + texts_[i], columns) + "\n";
    ++lines;
  }
  if (!footer_.empty()) {
    out += "\r\x1b[K" + FitToColumns(footer_, columns) + "\n";
    ++lines;
  }
  // Lines of an earlier, longer drawing are cleared.
  if (lines < drawnLines_) out += "\x1b[J";
  drawnLines_ = lines;
  PutText(stream_, out);
  fflush(stream_);
  drawn_ = true;
  stale_ = false;
  lastDrawMs_ = NowMs();
}

// Behind an echoed "^C" the rows are left where they stand: a new set starts
// on the next line.
void PhoneRows::Clear() {
  if (echoed_) {
    PutText(stream_, "\n");
    echoed_ = false;
    drawn_ = false;
    return;
  }
  if (!drawn_) return;
  PutText(stream_,
          (drawnLines_ > 0 ? "\x1b[" + std::to_string(drawnLines_) + "A" : "") + "\r\x1b[J");
  drawn_ = false;
  drawnLines_ = 0;
}

void PhoneRows::Set(size_t row, const std::string& text, bool force) {
  std::lock_guard<std::mutex> hold(lock_);
  if (gone_ || row >= texts_.size()) return;
  texts_[row] = text;
  stale_ = true;
  if (!force && drawn_ && NowMs() - lastDrawMs_ < REDRAW_MS) return;
  if (echoed_) Clear();
  Draw();
}

void PhoneRows::Refresh() {
  std::lock_guard<std::mutex> hold(lock_);
  if (gone_ || !stale_) return;
  if (echoed_) Clear();
  Draw();
}

size_t PhoneRows::Add(const std::string& device) {
  std::lock_guard<std::mutex> hold(lock_);
  devices_.push_back(device);
  texts_.emplace_back();
  dropped_.push_back(false);
  if (device.size() > deviceWidth_) deviceWidth_ = device.size();
  if (!gone_) {
    if (echoed_) Clear();
    Draw();
  }
  return devices_.size() - 1;
}

void PhoneRows::Drop(size_t row, const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  if (row >= dropped_.size()) return;
  dropped_[row] = true;
  if (gone_) return;
  Clear();
  PutText(stream_, line + "\n");
  Draw();
}

void PhoneRows::SetFooter(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  footer_ = text;
  if (gone_) return;
  if (echoed_) Clear();
  Draw();
}

void PhoneRows::Print(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  if (gone_) return;
  Clear();
  PutText(stream_, text);
  Draw();
}

void PhoneRows::End(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  if (gone_) return;
  if (echoed_) Clear();
  Draw();
  PutText(stream_, text);
  fflush(stream_);
  gone_ = true;
}

// Only notes the echo; the next call that draws moves on to a fresh line.
void PhoneRows::CtrlCEchoed() {
  std::lock_guard<std::mutex> hold(lock_);
  echoed_ = true;
}

void PhoneRows::TerminalGone() {
  std::lock_guard<std::mutex> hold(lock_);
  gone_ = true;
}

// The reporter keeps a reference to rows, which must outlive it.
std::unique_ptr<FlashReporter> MakeRowReporter(PhoneRows& rows, size_t row,
                                               const std::string& device) {
  return std::unique_ptr<FlashReporter>(new RowReporter(rows, row, device));
}
