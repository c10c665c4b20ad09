#include "cli/flash_output.h"

#include "cli/console.h"
#include "engine/layout_report.h"

namespace {

// Least time in ms between two redraws of the progress line, measured on the run's own elapsed
// time and not on a clock.
constexpr uint32_t REDRAW_MS = 100;

// Writes to one stream, and nothing once its terminal has gone. A closed
// stream only fails its writes: SIGPIPE is ignored.
class StreamWriter {
 public:
  StreamWriter(FILE* stream, bool isTerminal) : stream_(stream), isTerminal_(isTerminal) {}
  void Put(const std::string& text) {
    if (gone_) return;
    PutText(stream_, text);
    fflush(stream_);
  }
  void TerminalGone() {
    if (isTerminal_) gone_ = true;
  }
  FILE* stream() const { return stream_; }

 private:
  FILE* stream_;
  bool isTerminal_;
  bool gone_ = false;
};

// With 2 blocks and 1500 ms the line reads "... in 2 blocks, 1.5 s, ...", and with 1 block the "s"
// is dropped. index must be a valid entry of the table, as it isn't checked here.
std::string PartitionLineText(const PartitionTable& table, uint32_t index, uint32_t blocks,
                              uint32_t elapsedMs) {
  const PartitionEntry& entry = table.entries[index];
  const double seconds = elapsedMs / 1000.0;
  char line[160];
  // Longer text is cut to 159 characters. An elapsed time of 0 ms gives a rate of 0.0 instead of a
  // division by zero.
  snprintf(line, sizeof line, "%s: %s in %u block%s, %.1f s, %s", DisplayName(entry).c_str(),
           MegabytesText(entry.dataLength).c_str(), blocks, blocks == 1 ? "" : "s", seconds,
           RateText(elapsedMs == 0 ? 0.0 : entry.dataLength / seconds).c_str());
  return line;
}

class TextReporter : public FlashReporter {
 public:
  // An empty device means the only phone: the layout is shown and lines carry no prefix.
  TextReporter(FILE* stream, bool isTerminal, std::string device = std::string())
      : out_(stream, isTerminal), device_(std::move(device)) {}

  // One of several phones shares the layout shown once for all.
  void LayoutAccepted(const PartitionTable& table) override {
    if (device_.empty()) Line(LayoutTableText(table));
  }
  void LayoutRejected(const LayoutDiagnostics& diagnostics) override {
    if (device_.empty()) Text(RejectedLayoutText(diagnostics));
  }
  void Say(const std::string& line) override { Line(line); }
  void CtrlCEchoed() override {}
  void Connected(const std::string&, uint32_t) override {}
  void End(const FlashEnding& ending) override { Line(ending.result.text); }
  void TerminalGone() override { out_.TerminalGone(); }

 protected:
  // Text that ends its own lines; of one of several phones, each line behind
  // "[device] ".
  virtual void Text(const std::string& text) {
    if (device_.empty()) {
      out_.Put(text);
      return;
    }
    out_.Put(DeviceLines(device_, text));
  }
  // Say, End and the layout calls all reach the stream through the virtual Text, so a subclass
  // that overrides Text controls everything but what it draws itself.
  void Line(const std::string& text) { Text(text + "\n"); }

  StreamWriter out_;
  std::string device_;
};

class PlainReporter final : public TextReporter {
 public:
  using TextReporter::TextReporter;
  void Block(const PartitionTable&, const BlockProgress&, const ProgressLine&) override {}
  void Partition(const PartitionTable& table, uint32_t index, uint32_t blocks,
                 uint32_t elapsedMs) override {
    // A partition without data had no exchanges, so there is no time or rate to tell.
    if (table.entries[index].dataLength == 0) return;
    Line(PartitionLineText(table, index, blocks, elapsedMs));
  }
};

class TerminalReporter final : public TextReporter {
 public:
  explicit TerminalReporter(FILE* stream) : TextReporter(stream, true) {}

  void Block(const PartitionTable&, const BlockProgress& block, const ProgressLine& line) override {
    const bool last = block.bytesDone == block.bytesTotal;
    const uint32_t at = line.estimate.elapsedMs;
    held_ = ProgressLineFor(line, TerminalColumns(out_.stream()));
    if (!last && drawn_ && at - lastDrawMs_ < REDRAW_MS) {
      holding_ = true;
      return;
    }
    lastDrawMs_ = at;
    Draw(held_);
  }
  void Refresh() override {
    if (holding_) Draw(held_);
  }
  void Partition(const PartitionTable&, uint32_t, uint32_t, uint32_t) override {}
  void CtrlCEchoed() override { echoed_ = true; }

 protected:
  // Text of its own starts on a line of its own; the progress line is cleared
  // first, so that no report is mixed into it.
  void Text(const std::string& text) override {
    if (drawn_) {
      // Behind an echoed "^C" the cursor is no longer where the line left
      // it: the line is ended where it stands instead.
      out_.Put(echoed_ ? "\n" : "\r" + std::string(drawnLength_, ' ') + "\r");
      drawn_ = false;
      drawnLength_ = 0;
    } else if (echoed_) {
      // No progress line is up, but "^C" stands at the cursor, and the text would otherwise
      // continue behind it.
      out_.Put("\n");
    }
    echoed_ = false;
    out_.Put(text);
  }

 private:
  // Over the previous line, without terminal escapes: spaces clear its rest.
  void Draw(std::string shown) {
    const size_t length = shown.size();
    if (length < drawnLength_) shown.append(drawnLength_ - length, ' ');
    out_.Put(std::string(echoed_ ? "\n" : "\r") + shown);
    drawnLength_ = length;
    drawn_ = true;
    echoed_ = false;
    holding_ = false;
  }

  bool drawn_ = false;
  bool echoed_ = false;
  bool holding_ = false;  // held_ is newer than the line drawn
  std::string held_;
  size_t drawnLength_ = 0;
  uint32_t lastDrawMs_ = 0;
};

class JsonReporter final : public FlashReporter {
 public:
  JsonReporter(FILE* stream, bool isTerminal, std::string device, const std::string* serial)
      : out_(stream, isTerminal),
        device_(std::move(device)),
        hasSerial_(serial != nullptr),
        serial_(serial != nullptr ? *serial : std::string()) {}
  void LayoutAccepted(const PartitionTable& table) override {
    if (device_.empty()) Put(LayoutAcceptedEvent(table));
  }
  void LayoutRejected(const LayoutDiagnostics& diagnostics) override {
    if (device_.empty()) Put(LayoutRejectedEvent(diagnostics));
  }
  void Say(const std::string&) override {}
  void CtrlCEchoed() override {}
  void Connected(const std::string& device, uint32_t tries) override {
    Put(ConnectedEvent(device, tries));
  }
  void Block(const PartitionTable& table, const BlockProgress& block,
             const ProgressLine&) override {
    Put(BlockEvent(table, block));
  }
  void Partition(const PartitionTable& table, uint32_t index, uint32_t blocks,
                 uint32_t elapsedMs) override {
    Put(PartitionEvent(table, index, blocks, elapsedMs));
  }
  void End(const FlashEnding& ending) override { Put(ResultEvent(ending.result, ending.failures)); }
  void TerminalGone() override { out_.TerminalGone(); }

 private:
  // An event of one of several phones names the phone as the user did.
  void Put(JsonEvent event) {
    if (!device_.empty()) event = WithDevice(event, device_, hasSerial_ ? &serial_ : nullptr);
    out_.Put(JsonLine(event));
  }

  StreamWriter out_;
  std::string device_;
  bool hasSerial_;
  std::string serial_;
};

}  // namespace

// For device "X", "a\nb" becomes "[X] a\n[X] b\n". An empty line inside the text keeps its prefix,
// and empty text gives nothing.
std::string DeviceLines(const std::string& device, const std::string& text) {
  std::string lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines += "[" + device + "] " + text.substr(start, end - start) + "\n";
    // Skips the newline; after a last line without one, start passes the size and the loop ends.
    start = end + 1;
  }
  return lines;
}

std::unique_ptr<FlashReporter> MakeTerminalReporter(FILE* stream) {
  return std::unique_ptr<FlashReporter>(new TerminalReporter(stream));
}

// isTerminal changes no text here; it only decides whether TerminalGone silences the stream.
std::unique_ptr<FlashReporter> MakePlainReporter(FILE* stream, bool isTerminal,
                                                 const std::string& device) {
  return std::unique_ptr<FlashReporter>(new PlainReporter(stream, isTerminal, device));
}

std::unique_ptr<FlashReporter> MakeJsonReporter(FILE* stream, bool isTerminal,
                                                const std::string& device,
                                                const std::string* serial) {
  return std::unique_ptr<FlashReporter>(new JsonReporter(stream, isTerminal, device, serial));
}

// Takes ownership. A reporter added after End hears of nothing but TerminalGone.
void FlashOutput::Add(std::unique_ptr<FlashReporter> reporter) {
  std::lock_guard<std::mutex> hold(lock_);
  reporters_.push_back(std::move(reporter));
}

template <typename Call>
void FlashOutput::Each(Call call) {
  // The lock is held while the reporters write, which keeps whole events apart. A reporter must
  // not call back into this FlashOutput, as the mutex can't be locked twice by one thread.
  std::lock_guard<std::mutex> hold(lock_);
  if (ended_) return;
  for (auto& reporter : reporters_) call(*reporter);
}

void FlashOutput::LayoutAccepted(const PartitionTable& table) {
  Each([&](FlashReporter& r) { r.LayoutAccepted(table); });
}

void FlashOutput::LayoutRejected(const LayoutDiagnostics& diagnostics) {
  Each([&](FlashReporter& r) { r.LayoutRejected(diagnostics); });
}

void FlashOutput::Say(const std::string& line) {
  Each([&](FlashReporter& r) { r.Say(line); });
}

void FlashOutput::CtrlCEchoed() {
  Each([](FlashReporter& r) { r.CtrlCEchoed(); });
}

void FlashOutput::Connected(const std::string& device, uint32_t tries) {
  Each([&](FlashReporter& r) { r.Connected(device, tries); });
}

void FlashOutput::Block(const PartitionTable& table, const BlockProgress& block,
                        const ProgressLine& line) {
  Each([&](FlashReporter& r) { r.Block(table, block, line); });
}

void FlashOutput::Partition(const PartitionTable& table, uint32_t index, uint32_t blocks,
                            uint32_t elapsedMs) {
  Each([&](FlashReporter& r) { r.Partition(table, index, blocks, elapsedMs); });
}

// Doesn't go through Each, because the check, the flag and the telling need one hold of the lock:
// if two threads end the run, the first one's words stand.
void FlashOutput::End(const FlashEnding& ending) {
  std::lock_guard<std::mutex> hold(lock_);
  if (ended_) return;
  ended_ = true;
  for (auto& reporter : reporters_) reporter->End(ending);
}

void FlashOutput::TerminalGone() {
  // Also after the end: nothing is written to the terminal any more.
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& reporter : reporters_) reporter->TerminalGone();
}

void FlashOutput::Refresh() {
  Each([](FlashReporter& r) { r.Refresh(); });
}

// With json, stdout carries nothing but events, so the text moves to stderr. With stderr on a
// terminal and stdout in a pipe, the user sees the redrawn line while the script reads JSON.
void ChooseOutput(FlashOutput& output, bool json) {
  FILE* text = json ? stderr : stdout;
  const bool terminal = StreamIsTerminal(text);
  output.Add(terminal ? MakeTerminalReporter(text) : MakePlainReporter(text, false));
  if (json) output.Add(MakeJsonReporter(stdout, StreamIsTerminal(stdout)));
}
