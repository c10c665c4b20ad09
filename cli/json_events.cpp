#include "cli/json_events.h"

#include <cstring>

#include "engine/partition_keywords.h"
#include "engine/protocol.h"

namespace {

std::string NameOf(const PartitionEntry& entry) {
  return WidenedUtf8(entry.name, NameLength(entry));
}

// Takes the low byte of each unit up to the terminating zero, then widens it like any other 8-bit
// text. An entry without a data file gives null rather than an empty string.
JsonEvent DataFileOf(const PartitionEntry& entry) {
  std::string path;
  for (const Utf16* unit = entry.dataFile; *unit != 0; ++unit) {
    path.push_back(static_cast<char>(*unit));
  }
  if (path.empty()) return nullptr;
  return WidenedUtf8(path.data(), path.size());
}

}  // namespace

// Bytes below 0x80 stay as they are; the others become two bytes, so the result is at most twice
// as long. For 0xE9, the top two bits give 0xC0 | 3 = 0xC3 and the low six give 0x80 | 0x29 =
// 0xA9, the UTF-8 form of U+00E9.
std::string WidenedUtf8(const char* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

JsonEvent LayoutAcceptedEvent(const PartitionTable& table) {
  JsonEvent partitions = JsonEvent::array();
  // 64 bits wide, so that the sum over all entries does not wrap at 4 GB.
  uint64_t dataBytes = 0;
  uint64_t blocks = 0;
  for (uint32_t i = 0; i < table.count; ++i) {
    const PartitionEntry& entry = table.entries[i];
    JsonEvent flags = JsonEvent::array();
    // Flags come out in the order of the keyword table. A bit without a keyword there is not
    // reported.
    for (const PartitionKeyword& flag : PARTITION_FLAG_KEYWORDS) {
      if (entry.flags & flag.value) flags.push_back(flag.text);
    }
    // Null for a type without a keyword; it is shown as "?" because a JSON string cannot be built
    // from a null pointer.
    const char* type = PartitionTypeKeyword(entry.type);
    // A braced list whose items are all pairs starting with a string becomes an object, in the
    // order written. The index counts from 0, while the progress text counts from 1.
    partitions.push_back({{"index", i},
                          {"name", NameOf(entry)},
                          {"type", type != nullptr ? type : "?"},
                          {"flags", flags},
                          {"size", entry.size},
                          {"dataLength", entry.dataLength},
                          {"blocks", BlockCountOf(entry)},
                          {"blockSize", BlockSizeOf(entry)},
                          {"dataFile", DataFileOf(entry)}});
    dataBytes += entry.dataLength;
    blocks += BlockCountOf(entry);
  }
  return {{"event", "layout"},
          {"accepted", true},
          {"partitions", partitions},
          {"dataBytes", dataBytes},
          {"blocks", blocks}};
}

// A null message becomes an empty string. The text is passed with its length and needs no
// terminator.
JsonEvent LayoutRejectedEvent(const LayoutDiagnostics& d) {
  return {{"event", "layout"},
          {"accepted", false},
          {"message", d.message != nullptr ? d.message : ""},
          {"line", d.physicalLine},
          {"piece", d.piece},
          {"text", WidenedUtf8(d.text, d.textLength)}};
}

JsonEvent ConnectedEvent(const std::string& device, uint32_t tries) {
  return {{"event", "connected"}, {"device", device}, {"tries", tries}};
}

// p.partition is used as an index unchecked, so it must come from a run over this same table.
JsonEvent BlockEvent(const PartitionTable& table, const BlockProgress& p) {
  return {{"event", "block"},
          {"partition", p.partition},
          {"name", NameOf(table.entries[p.partition])},
          {"bytes", p.blockBytes},
          {"full", p.fullBlock},
          {"elapsedMs", p.elapsedMs},
          {"bytesDone", p.bytesDone},
          {"bytesTotal", p.bytesTotal}};
}

// The bytes are the data length the table states for the entry; blocks and time are the caller's.
JsonEvent PartitionEvent(const PartitionTable& table, uint32_t partition, uint32_t blocks,
                         uint32_t elapsedMs) {
  const PartitionEntry& entry = table.entries[partition];
  return {{"event", "partition"},      {"partition", partition}, {"name", NameOf(entry)},
          {"bytes", entry.dataLength}, {"blocks", blocks},       {"elapsedMs", elapsedMs}};
}

JsonEvent FailureList(const ErrorLog& log) {
  JsonEvent failures = JsonEvent::array();
  for (const ErrorRecord& record : FailureChain(log)) {
    JsonEvent failure = {
        {"description", WidenedUtf8(record.description.data(), record.description.size())},
        {"file", WidenedUtf8(record.sourceFile.data(), record.sourceFile.size())},
        {"line", record.line}};
    // Causes are UTF-8 already: paths and the system's words.
    failure["cause"] = record.cause.empty() ? JsonEvent() : JsonEvent(record.cause);
    failures.push_back(failure);
  }
  return failures;
}

std::string JsonName(const PartitionEntry& entry) { return NameOf(entry); }

// The failures are handed in ready-made because the log may be empty by the time the result is
// known. An empty stopRequestedBy or logPath becomes null.
JsonEvent ResultEvent(const ResultFields& result, const JsonEvent& failures) {
  JsonEvent complete = JsonEvent::array();
  for (const std::string& name : result.completePartitions) complete.push_back(name);
  return {{"event", "result"},
          {"success", result.success},
          {"cancelled", result.cancelled},
          {"exitCode", result.exitCode},
          {"text", result.text},
          {"failures", failures},
          {"completePartitions", complete},
          {"stopRequestedBy",
           result.stopRequestedBy.empty() ? JsonEvent() : JsonEvent(result.stopRequestedBy)},
          {"log", result.logPath.empty() ? JsonEvent() : JsonEvent(result.logPath)}};
}

JsonEvent WithDevice(const JsonEvent& event, const std::string& device, const std::string* serial) {
  JsonEvent with;
  for (auto field = event.begin(); field != event.end(); ++field) {
    with[field.key()] = field.value();
    if (field.key() != "event") continue;
    with["device"] = device;
    if (serial != nullptr) with["serial"] = serial->empty() ? JsonEvent() : JsonEvent(*serial);
  }
  return with;
}

JsonEvent SummaryEvent(const std::vector<PhoneSummary>& phones, int exitCode) {
  JsonEvent list = JsonEvent::array();
  for (const PhoneSummary& phone : phones) {
    JsonEvent entry = {{"device", phone.device},
                       {"result", phone.result},
                       {"exitCode", phone.exitCode},
                       {"elapsedMs", phone.elapsedMs},
                       {"cause", phone.cause.empty() ? JsonEvent() : JsonEvent(phone.cause)},
                       {"log", phone.logPath.empty() ? JsonEvent() : JsonEvent(phone.logPath)}};
    if (phone.serial)
      entry["serial"] = phone.serial->empty() ? JsonEvent() : JsonEvent(*phone.serial);
    list.push_back(entry);
  }
  return {{"event", "summary"}, {"exitCode", exitCode}, {"phones", list}};
}

// Paths and names are bytes the user chose: what is not UTF-8 is replaced
// rather than ending the program.
std::string JsonLine(const JsonEvent& event) {
  return event.dump(-1, ' ', false, JsonEvent::error_handler_t::replace) + "\n";
}
