#include "tools/virtual-phone/summary_json.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

class JsonWriter {
 public:
  std::string text;

  void Open(char bracket) {
    Separate();
    text += bracket;
    first_ = true;
  }
  void Close(char bracket) {
    text += bracket;
    first_ = false;
  }
  void Key(const char* key) {
    Separate();
    String(key, std::strlen(key));
    text += ':';
    afterKey_ = true;
  }
  void Str(const std::string& value) {
    Separate();
    String(value.data(), value.size());
  }
  void Bytes(const uint8_t* value, size_t length) {
    Separate();
    String(reinterpret_cast<const char*>(value), length);
  }
  void Number(double value) {
    Separate();
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.15g", value);
    text += digits;
  }
  void Null() {
    Separate();
    text += "null";
  }

 private:
  bool first_ = true;
  bool afterKey_ = false;

  void Separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (!first_) text += ',';
    first_ = false;
  }
  void String(const char* value, size_t length) {
    text += '"';
    for (size_t i = 0; i < length; ++i) {
      uint8_t c = static_cast<uint8_t>(value[i]);
      if (c == '"' || c == '\\') {
        text += '\\';
        text += static_cast<char>(c);
      } else if (c < 0x20 || c >= 0x7F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        text += escape;
      } else {
        text += static_cast<char>(c);
      }
    }
    text += '"';
  }
};

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::Status:
      return "status";
    case FaultKind::Silent:
      return "silent";
    case FaultKind::HangUp:
      return "hangup";
    case FaultKind::Garbage:
      return "garbage";
    case FaultKind::Split:
      return "split";
    case FaultKind::Delay:
      return "delay";
  }
  return "?";
}

void Status(JsonWriter& w, const char* key, const SentStatus& status) {
  w.Key(key);
  if (status.sent) {
    w.Number(status.value);
  } else {
    w.Null();
  }
}

}  // namespace

std::string SummaryJson(const SessionReport& report, const RouteInfo& route,
                        const std::vector<Fault>& faults) {
  JsonWriter w;
  w.Open('{');
  w.Key("result");
  w.Str(SessionResultName(report.result));
  w.Key("reason");
  w.Str(report.reason);

  w.Key("route");
  w.Open('{');
  w.Key("kind");
  if (route.kind == Route::Serial) {
    w.Str("serial");
    w.Key("device");
    w.Str(route.device);
    w.Key("link");
    w.Str(route.link);
    w.Key("pty");
    w.Str(route.pty);
  } else {
    w.Str("tcp");
    w.Key("address");
    w.Str("127.0.0.1");
    w.Key("port");
    w.Number(route.port);
  }
  w.Close('}');
  w.Key("connections");
  w.Number(report.connections);

  w.Key("status");
  w.Open('{');
  Status(w, "did", report.deviceIdStatus);
  Status(w, "cfn", report.configStatus);
  Status(w, "eof", report.endStatus);
  w.Close('}');

  w.Key("layout");
  if (!report.layoutReceived) {
    w.Null();
  } else {
    const ReceivedLayout& layout = report.layout;
    w.Open('{');
    w.Key("checksum");
    w.Number(layout.checksum);
    w.Key("computedChecksum");
    w.Number(layout.computedChecksum);
    w.Key("count");
    w.Number(layout.count);
    w.Key("format");
    w.Number(layout.format);
    w.Key("verdictStatus");
    w.Number(report.layoutVerdict.status);
    w.Key("verdict");
    w.Str(report.layoutVerdict.status == 1 ? "accepted" : report.layoutVerdict.reason);
    w.Key("entries");
    w.Open('[');
    for (uint32_t i = 0; i < layout.slotCount; ++i) {
      const ReceivedSlot& slot = layout.slots[i];
      w.Open('{');
      w.Key("index");
      w.Number(i);
      w.Key("name");
      w.Bytes(slot.name, slot.nameLength);
      w.Key("nameHex");
      std::string hex;
      for (uint32_t k = 0; k < slot.nameLength; ++k) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", slot.name[k]);
        hex += pair;
      }
      w.Str(hex);
      w.Key("size");
      w.Number(slot.size);
      w.Key("dataLength");
      w.Number(slot.dataLength);
      w.Key("flags");
      w.Number(slot.flags);
      w.Key("type");
      w.Number(slot.type);
      w.Close('}');
    }
    w.Close(']');
    w.Close('}');
  }

  w.Key("partitions");
  w.Open('[');
  for (const PartitionReport& p : report.partitions) {
    const ReceivedSlot& slot = report.layout.slots[p.index];
    w.Open('{');
    w.Key("index");
    w.Number(p.index);
    w.Key("name");
    w.Bytes(slot.name, slot.nameLength);
    w.Key("file");
    if (p.file.empty()) {
      w.Null();
    } else {
      w.Str(p.file);
    }
    w.Key("expectedBytes");
    w.Number(p.expectedBytes);
    w.Key("bytes");
    w.Number(p.bytes);
    w.Key("blockSize");
    w.Number(p.blockSize);
    w.Key("expectedBlocks");
    w.Number(p.expectedBlocks);
    w.Key("blocks");
    w.Number(p.blocks);
    w.Key("verdict");
    w.Str(PartitionVerdictName(p.verdict));
    w.Close('}');
  }
  w.Close(']');

  w.Key("faults");
  w.Open('[');
  for (const Fault& f : faults) {
    w.Open('{');
    w.Key("option");
    w.Str(f.option);
    w.Key("kind");
    w.Str(FaultKindName(f.kind));
    w.Key("step");
    w.Str(StepPointText(f.at));
    if (f.kind == FaultKind::Status || f.kind == FaultKind::Garbage) {
      w.Key("value");
      w.Number(f.value);
    }
    if (f.kind == FaultKind::Delay) {
      w.Key("seconds");
      w.Number(f.seconds);
    }
    w.Key("times");
    w.Number(f.times);
    w.Close('}');
  }
  w.Close(']');

  w.Key("conversation");
  w.Open('[');
  for (const std::string& line : report.conversation) w.Str(line);
  w.Close(']');
  w.Close('}');
  return w.text + "\n";
}

bool WriteSummary(const std::string& path, const std::string& json, std::string& error) {
  // Written beside and renamed, so a reader never sees half a summary.
  std::string temporary = path + ".part";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(json.data(), 1, json.size(), file) == json.size();
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    error = "cannot write the summary " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
  }
  return ok;
}
