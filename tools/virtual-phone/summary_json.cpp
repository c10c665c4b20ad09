/*
 * Turns a session's report, the route and the injected faults into one line of JSON and writes it
 * to disk. SummaryJson uses an ordered object, so keys come out in the order they are assigned,
 * and helpers build the nested sections. A status not sent or a layout not received becomes null
 * instead of vanishing. Text that may hold arbitrary bytes goes through ByteText first, because
 * the dump throws on invalid UTF-8. WriteSummary then puts the finished text in place with a
 * rename.
 */
#include "tools/virtual-phone/summary_json.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Each byte becomes the character of the same code (Latin-1 read as
// Unicode), so any bytes make valid UTF-8 and the dump escapes them back as
// \u00XX: "\u00e9" is the byte E9.
Json ByteText(const uint8_t* bytes, size_t length) {
  std::string text;
  text.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = bytes[i];
    if (b < 0x80) {
      text += static_cast<char>(b);
    } else {
      // Codes 0x80 to 0xFF take two bytes in UTF-8: E9 gives C0 | 3 = C3 and 80 | 29 = A9, which
      // reads back as U+00E9.
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

Json ByteText(const std::string& bytes) {
  return ByteText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::STATUS:
      return "status";
    case FaultKind::SILENT:
      return "silent";
    case FaultKind::HANG_UP:
      return "hangup";
    case FaultKind::UNPLUG:
      return "unplug";
    case FaultKind::GARBAGE:
      return "garbage";
    case FaultKind::SPLIT:
      return "split";
    case FaultKind::DELAY:
      return "delay";
  }
  // Without a default case the compiler can warn about a kind that has no name above; a value that
  // matches none ends here.
  return "?";
}

// A default-constructed Json is null, which keeps a status that was not sent distinct from one
// sent with value 0.
Json StatusWord(const SentStatus& status) { return status.sent ? Json(status.value) : Json(); }

Json RouteObject(const RouteInfo& route) {
  Json object;
  switch (route.kind) {
    case Route::SERIAL:
      object["kind"] = "serial";
      object["device"] = route.device.empty() ? Json() : ByteText(route.device);
      object["link"] = ByteText(route.link);
      object["pty"] = ByteText(route.pty);
      break;
    case Route::TTY:
      object["kind"] = "tty";
      object["path"] = ByteText(route.path);
      break;
    case Route::FUNCTIONFS: {
      object["kind"] = "functionfs";
      object["path"] = ByteText(route.path);
      object["lineStates"] = route.lineStates;
      Json refused = Json::array();
      // These strings are hexadecimal text, so they are plain ASCII and need no ByteText.
      for (const std::string& r : route.refusedRequests) refused.push_back(r);
      object["refusedRequests"] = std::move(refused);
      break;
    }
    // NONE is reported in the tcp form too, with the port as it stands in route.
    case Route::NONE:
    case Route::TCP:
      object["kind"] = "tcp";
      object["address"] = "127.0.0.1";
      object["port"] = route.port;
      break;
  }
  return object;
}

Json LayoutObject(const SessionReport& report) {
  // Null tells a reader that no layout arrived, as opposed to a layout whose entries array is
  // empty.
  if (!report.layoutReceived) return Json();
  const ReceivedLayout& layout = report.layout;
  Json object;
  object["checksum"] = layout.checksum;
  object["computedChecksum"] = layout.computedChecksum;
  object["count"] = layout.count;
  object["format"] = layout.format;
  object["verdictStatus"] = report.layoutVerdict.status;
  object["verdict"] =
      ByteText(report.layoutVerdict.status == 1 ? "accepted" : report.layoutVerdict.reason);
  Json entries = Json::array();
  // The loop is bounded by slotCount, not by count, which is only reported as a value of its own.
  for (uint32_t i = 0; i < layout.slotCount; ++i) {
    const ReceivedSlot& slot = layout.slots[i];
    std::string hex;
    for (uint32_t k = 0; k < slot.nameLength; ++k) {
      char pair[4];
      // The name bytes are unsigned, so E9 prints as "e9" without sign extension: two digits and
      // the terminator fit in pair.
      std::snprintf(pair, sizeof pair, "%02x", slot.name[k]);
      hex += pair;
    }
    Json entry;
    entry["index"] = i;
    entry["name"] = ByteText(slot.name, slot.nameLength);
    entry["nameHex"] = hex;
    entry["size"] = slot.size;
    entry["dataLength"] = slot.dataLength;
    entry["flags"] = slot.flags;
    entry["type"] = slot.type;
    entries.push_back(std::move(entry));
  }
  object["entries"] = std::move(entries);
  return object;
}

Json PartitionArray(const SessionReport& report) {
  Json partitions = Json::array();
  for (const PartitionReport& p : report.partitions) {
    // A partition report carries no name, so it is looked up in the layout; p.index must therefore
    // be a valid position in slots.
    const ReceivedSlot& slot = report.layout.slots[p.index];
    Json partition;
    partition["index"] = p.index;
    partition["name"] = ByteText(slot.name, slot.nameLength);
    partition["file"] = p.file.empty() ? Json() : ByteText(p.file);
    partition["expectedBytes"] = p.expectedBytes;
    partition["bytes"] = p.bytes;
    partition["blockSize"] = p.blockSize;
    partition["expectedBlocks"] = p.expectedBlocks;
    partition["blocks"] = p.blocks;
    partition["verdict"] = PartitionVerdictName(p.verdict);
    partitions.push_back(std::move(partition));
  }
  return partitions;
}

Json FaultArray(const std::vector<Fault>& faults) {
  Json array = Json::array();
  for (const Fault& f : faults) {
    Json fault;
    fault["option"] = ByteText(f.option);
    fault["kind"] = FaultKindName(f.kind);
    fault["step"] = StepPointText(f.at);
    // For kinds without a value or a delay the key is left out altogether, unlike the null used
    // elsewhere for missing data.
    if (f.kind == FaultKind::STATUS || f.kind == FaultKind::GARBAGE) fault["value"] = f.value;
    if (f.kind == FaultKind::DELAY) fault["seconds"] = f.seconds;
    fault["times"] = f.times;
    array.push_back(std::move(fault));
  }
  return array;
}

}  // namespace

std::string SummaryJson(const SessionReport& report, const RouteInfo& route,
                        const std::vector<Fault>& faults) {
  Json summary;
  summary["result"] = SessionResultName(report.result);
  summary["reason"] = ByteText(report.reason);
  summary["route"] = RouteObject(route);
  summary["connections"] = report.connections;
  // Each inner pair starts with a string, so the library's initializer-list rule makes this an
  // object with the keys did, cfn and eof, not an array of arrays.
  summary["status"] = {{"did", StatusWord(report.deviceIdStatus)},
                       {"cfn", StatusWord(report.configStatus)},
                       {"eof", StatusWord(report.endStatus)}};
  summary["layout"] = LayoutObject(report);
  summary["partitions"] = PartitionArray(report);
  summary["faults"] = FaultArray(faults);
  Json conversation = Json::array();
  for (const std::string& line : report.conversation) conversation.push_back(ByteText(line));
  summary["conversation"] = std::move(conversation);
  // Compact and ASCII only, as readers that grep for "result":"..." expect.
  return summary.dump(-1, ' ', true) + "\n";
}

bool WriteSummary(const std::string& path, const std::string& json, std::string& error) {
  // Written beside and renamed, so a reader never sees half a summary.
  std::string temporary = path + ".part";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(json.data(), 1, json.size(), file) == json.size();
  // Buffered bytes may reach the file only at fclose, so its failure counts like a short write. It
  // must come before the rename, or an incomplete file could get the final name.
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  // The temporary name lies in the same folder as path, so the rename normally stays within one
  // file system and replaces an older summary in one step.
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    // The message is built before std::remove, which could change errno.
    error = "cannot write the summary " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
  }
  return ok;
}
