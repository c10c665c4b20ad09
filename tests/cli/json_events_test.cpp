/*
 * Checks the JSON events as a script would see them. Each event is built from engine data, written
 * by JsonLine and parsed back, so escaping and encoding are tested together with the field names.
 * The table, the diagnostics and the error log carry bytes that are not valid UTF-8 on purpose.
 */
#include "cli/json_events.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/error_log_reading.h"

namespace {

PartitionTable TwoPartitions() {
  PartitionTable table{};
  table.count = 2;
  PartitionEntry& boot = table.entries[0];
  // The single byte E9 is not valid UTF-8; it must come out as the character U+00E9 and not as a
  // replacement character.
  memcpy(boot.name, "caf\xE9", 4);
  boot.size = 5242880;
  boot.flags = PARTITION_FLAG_ALWAYS | PARTITION_FLAG_BOOT | PARTITION_FLAG_NOSPR;
  boot.type = PARTITION_TYPE_RAW;
  // One byte more than a block of 524288, so two blocks are expected. The other partition has no
  // data and adds none to the total of the layout.
  boot.dataLength = 524289;
  const char16_t path[] = u"images\\boot.img";
  // sizeof counts bytes, not characters, and includes the terminating zero.
  memcpy(boot.dataFile, path, sizeof path);
  PartitionEntry& data = table.entries[1];
  memcpy(data.name, "data", 4);
  data.flags = PARTITION_FLAG_ALWAYS | PARTITION_FLAG_ASIZE;
  data.type = PARTITION_TYPE_YA;
  return table;
}

// Every event parses back, with the field names scripts rely on.
TEST(JsonEvents, LayoutAsScriptsReadIt) {
  const PartitionTable table = TwoPartitions();
  const auto event = nlohmann::json::parse(JsonLine(LayoutAcceptedEvent(table)));
  EXPECT_EQ("layout", event["event"]);
  EXPECT_TRUE(event["accepted"].get<bool>());
  EXPECT_EQ(524289u, event["dataBytes"]);
  EXPECT_EQ(2u, event["blocks"]);
  ASSERT_EQ(2u, event["partitions"].size());
  const auto& boot = event["partitions"][0];
  EXPECT_EQ("caf\u00e9", boot["name"]);  // each byte the character of its value
  EXPECT_EQ("raw", boot["type"]);
  // PARTITION_FLAG_ALWAYS is set in both entries but is not listed, and the order is that of the
  // event, not the one in which the flags were combined above.
  EXPECT_EQ((nlohmann::json{"nospr", "boot"}), boot["flags"]);
  EXPECT_EQ(5242880u, boot["size"]);
  EXPECT_EQ(524289u, boot["dataLength"]);
  EXPECT_EQ(2u, boot["blocks"]);
  EXPECT_EQ(524288u, boot["blockSize"]);
  EXPECT_EQ("images\\boot.img", boot["dataFile"]);
  EXPECT_TRUE(event["partitions"][1]["dataFile"].is_null());
  // Braces around one string make an array with one element, not a plain string.
  EXPECT_EQ((nlohmann::json{"asize"}), event["partitions"][1]["flags"]);
}

TEST(JsonEvents, RejectedLayoutBlocksAndResult) {
  LayoutDiagnostics diagnostics{};
  diagnostics.message = "CONFIG: too long partition name";
  diagnostics.physicalLine = 3;
  diagnostics.piece = 1;
  // The space ends the hex escape; a hex digit right after E9 would be read as part of it.
  strcpy(diagnostics.text, "averylongname\xE9 raw 1m");
  diagnostics.textLength = static_cast<uint32_t>(strlen(diagnostics.text));
  const auto rejected = nlohmann::json::parse(JsonLine(LayoutRejectedEvent(diagnostics)));
  EXPECT_FALSE(rejected["accepted"].get<bool>());
  EXPECT_EQ("CONFIG: too long partition name", rejected["message"]);
  EXPECT_EQ(3u, rejected["line"]);
  EXPECT_EQ("averylongname\u00e9 raw 1m", rejected["text"]);

  const PartitionTable table = TwoPartitions();
  // The first of two blocks: 524288 bytes sent in 19 ms, with one of 524289 still to go.
  const auto block = nlohmann::json::parse(
      JsonLine(BlockEvent(table, BlockProgress{0, 524288, true, 19, 524288, 524289})));
  EXPECT_EQ("block", block["event"]);
  EXPECT_EQ(0u, block["partition"]);
  EXPECT_EQ(524288u, block["bytes"]);
  EXPECT_TRUE(block["full"].get<bool>());
  EXPECT_EQ(19u, block["elapsedMs"]);
  EXPECT_EQ(524289u, block["bytesTotal"]);

  ErrorLog log{};
  LogFailure(log, "engine/device_link.cpp", 12, "wait marker fails");
  // FF cannot occur in UTF-8, and the JSON library throws on such bytes by default when it writes
  // them. Unlike a partition name, a cause gets U+FFFD in their place.
  LogFailure(log, "engine/install_worker.cpp", 34, "send partition data failed",
             "the phone hung up \xFF");
  ResultFields result;
  result.exitCode = 1;
  result.text = "text";
  result.completePartitions = {JsonName(table.entries[1])};
  result.stopRequestedBy = "SIGTERM";
  const auto end = nlohmann::json::parse(JsonLine(ResultEvent(result, FailureList(log))));
  EXPECT_EQ("result", end["event"]);
  EXPECT_FALSE(end["success"].get<bool>());
  EXPECT_EQ(1, end["exitCode"]);
  ASSERT_EQ(2u, end["failures"].size());
  // The failure logged last comes first, so the record without a cause is failures[1] and its
  // cause is null.
  EXPECT_EQ("send partition data failed", end["failures"][0]["description"]);
  EXPECT_EQ("engine/install_worker.cpp", end["failures"][0]["file"]);
  EXPECT_EQ(34, end["failures"][0]["line"]);
  // Bytes that are no UTF-8 cannot end the program.
  EXPECT_EQ("the phone hung up \uFFFD", end["failures"][0]["cause"]);
  EXPECT_TRUE(end["failures"][1]["cause"].is_null());
  EXPECT_EQ((nlohmann::json{"data"}), end["completePartitions"]);
  EXPECT_EQ("SIGTERM", end["stopRequestedBy"]);
  // No log path was set in the result, which gives null and not an empty string.
  EXPECT_TRUE(end["log"].is_null());
  ClearErrorLog(log);
}

}  // namespace
