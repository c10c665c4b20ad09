// Packages as their makers ship them: Android sparse images and zip archives,
// flashed by orlix-flash against the virtual phone as what they stand for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/orlix-flash/rehearsal.h"
#include "tests/e2e/orlix-flash/zip_writer.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/scratch_folder.h"

namespace {

constexpr uint32_t BLOCK = 540672;
constexpr uint32_t SPARSE_BLOCK = 4096;  // img2simg's block size

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// img2simg's sparse image of raw, written to image.
void MakeSparse(const fs::path& raw, const fs::path& image) {
  const std::string command =
      std::string(IMG2SIMG_PATH) + " '" + raw.string() + "' '" + image.string() + "'";
  ASSERT_EQ(0, std::system(command.c_str())) << command;
}

// Random data, and mostly zeros with a few islands of data.
std::vector<uint8_t> MostlyEmpty(uint32_t size) {
  std::vector<uint8_t> bytes(size, 0);
  for (uint32_t at : {0u, 3 * BLOCK + 5000, size - 7000}) {
    const std::vector<uint8_t> island = PatternBytes(6000, at);
    std::copy(island.begin(), island.end(), bytes.begin() + at);
  }
  return bytes;
}

// What the phone receives of a sparse image: the raw bytes up to the image's
// last block, the rest of that block zeros.
std::vector<uint8_t> Expanded(std::vector<uint8_t> raw) {
  raw.resize((raw.size() + SPARSE_BLOCK - 1) / SPARSE_BLOCK * SPARSE_BLOCK, 0);
  return raw;
}

std::vector<uint8_t> Flashed(Rehearsal& rehearsal, const std::string& partition) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ReadFileBytes(rehearsal.folder() / "flashed" / (partition + ".img"), bytes))
      << partition;
  return bytes;
}

std::vector<uint8_t> Text(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// img2simg images of a random file and a mostly empty one, with a raw file
// beside them: each partition receives what its raw file holds; filesize and
// the block plan count the expanded size, and orlix-check shows both sizes.
TEST(PackageFormats, SparseImagesAreFlashedAsTheirRawBytes) {
  const std::vector<uint8_t> random = PatternBytes(2 * BLOCK + 12345, 31);
  const std::vector<uint8_t> empty = MostlyEmpty(8 * BLOCK);
  Rehearsal rehearsal(
      "system raw filesize system.img\nuserdata raw 8m userdata.img\nboot raw 1m boot.img\n",
      {{"boot.img", PatternBytes(70000, 3), 70000, "boot"}});
  const fs::path raw = rehearsal.folder() / "raw";
  fs::create_directory(raw);
  ASSERT_TRUE(WriteFileBytes(raw / "system", random));
  ASSERT_TRUE(WriteFileBytes(raw / "userdata", empty));
  MakeSparse(raw / "system", rehearsal.package() / "system.img");
  MakeSparse(raw / "userdata", rehearsal.package() / "userdata.img");
  const uint64_t storedEmpty = fs::file_size(rehearsal.package() / "userdata.img");
  ASSERT_LT(storedEmpty, empty.size() / 10) << "img2simg left the zeros in";

  ProgramRun check({ORLIX_CHECK_PATH, {rehearsal.package().string()}, "", false});
  EXPECT_EQ(0, check.Wait(RUN_LIMIT_MS));
  const std::string report = check.Output();
  EXPECT_TRUE(Has(report, "system.img: Android sparse image, " +
                              std::to_string(fs::file_size(rehearsal.package() / "system.img")) +
                              " bytes stored, " + std::to_string(Expanded(random).size()) +
                              " bytes expanded\n"))
      << report;
  EXPECT_TRUE(Has(report, "userdata.img: Android sparse image, " + std::to_string(storedEmpty) +
                              " bytes stored, " + std::to_string(empty.size()) +
                              " bytes expanded\n"))
      << report;
  EXPECT_FALSE(Has(report, "boot.img: ")) << report;

  ASSERT_TRUE(rehearsal.StartPhone({}));
  auto flash = rehearsal.Flash({"--yes", "--json", "--port", rehearsal.PortOption()});
  ASSERT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Output() << flash->Errors();
  const nlohmann::json layout = Events(flash->Output()).front();
  EXPECT_EQ(Expanded(random).size(), layout["partitions"][0]["size"]) << layout;
  EXPECT_EQ(Expanded(random), Flashed(rehearsal, "system"));
  EXPECT_EQ(empty, Flashed(rehearsal, "userdata"));
  rehearsal.ExpectFlashedExactly();
}

// A zip with flash.cfg in its one top folder, stored and deflated entries and
// a sparse image inside: flashed byte for byte without unpacking, the log
// beside the zip.
TEST(PackageFormats, AZipPackageIsFlashedWhereItLies) {
  const std::vector<uint8_t> boot = PatternBytes(BLOCK + 1, 41);
  const std::vector<uint8_t> system = PatternBytes(3 * BLOCK + 99, 42);
  const std::vector<uint8_t> empty = MostlyEmpty(4 * BLOCK);
  Rehearsal rehearsal("");
  const fs::path raw = rehearsal.folder() / "userdata.raw";
  const fs::path sparse = rehearsal.folder() / "userdata.img";
  ASSERT_TRUE(WriteFileBytes(raw, empty));
  MakeSparse(raw, sparse);
  std::vector<uint8_t> sparseBytes;
  ASSERT_TRUE(ReadFileBytes(sparse, sparseBytes));
  const fs::path zip = rehearsal.folder() / "kestrel.zip";
  WriteZip(zip, {{"kestrel/flash.cfg",
                  Text("misc raw 1m\r\nboot raw filesize images\\boot.img\r\n"
                       "system raw 4m images/system.img\r\nuserdata raw 4m userdata.img\r\n"),
                  true},
                 {"kestrel/images/boot.img", boot, false},
                 {"kestrel/images/system.img", system, true},
                 {"kestrel/userdata.img", sparseBytes, true}});

  ProgramRun check({ORLIX_CHECK_PATH, {zip.string()}, "", false});
  EXPECT_EQ(0, check.Wait(RUN_LIMIT_MS)) << check.Output();
  EXPECT_TRUE(Has(check.Output(), "accepted: 4 partitions")) << check.Output();
  EXPECT_TRUE(Has(check.Output(), "userdata.img: Android sparse image, ")) << check.Output();

  ASSERT_TRUE(rehearsal.StartPhone({}));
  rehearsal.FlashFrom(zip);
  auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
  ASSERT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Output() << flash->Errors();
  EXPECT_EQ("completed", rehearsal.PhoneSummary()["result"]);
  EXPECT_EQ(boot, Flashed(rehearsal, "boot"));
  EXPECT_EQ(system, Flashed(rehearsal, "system"));
  EXPECT_EQ(empty, Flashed(rehearsal, "userdata"));
  const std::string log = ReadText(rehearsal.folder() / "orlix-flasher.log");
  EXPECT_TRUE(Has(log, "  package folder: " + zip.string() + "\n")) << log;
}

// An entry whose stored bytes were damaged fails at its block with the
// library's words; the partitions before it are complete on the phone.
TEST(PackageFormats, ADamagedZipEntryFailsAtItsBlock) {
  const std::vector<uint8_t> boot = PatternBytes(70000, 51);
  std::vector<uint8_t> system = PatternBytes(3 * BLOCK, 52);
  Rehearsal rehearsal("");
  const fs::path zip = rehearsal.folder() / "damaged.zip";
  WriteZip(zip, {{"flash.cfg", Text("boot raw 1m boot.img\nsystem raw 4m system.img\n"), false},
                 {"boot.img", boot, true},
                 {"system.img", system, false}});
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileBytes(zip, bytes));
  // A byte of the last block, found by the bytes around it.
  const std::vector<uint8_t> mark(system.begin() + 2 * BLOCK + 1000,
                                  system.begin() + 2 * BLOCK + 1064);
  const auto at = std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end());
  ASSERT_NE(bytes.end(), at);
  *at ^= 0x55;
  ASSERT_TRUE(WriteFileBytes(zip, bytes));

  // The phone gives up soon after the installer has stopped.
  ASSERT_TRUE(rehearsal.StartPhone({"--step-timeout", "2"}));
  rehearsal.FlashFrom(zip);
  auto flash = rehearsal.Flash({"--yes", "--json", "--port", rehearsal.PortOption()});
  EXPECT_EQ(1, flash->Wait(RUN_LIMIT_MS)) << flash->Output();
  const nlohmann::json result = ResultOf(flash->Output());
  EXPECT_EQ((nlohmann::json{"boot"}), result["completePartitions"]) << result;
  const std::string words = flash->Errors() + result.dump();
  EXPECT_TRUE(Has(words, "reading block 3 of system from system.img: CRC error")) << words;
  const nlohmann::json phone = rehearsal.PhoneSummary();
  EXPECT_EQ("ok", phone["partitions"][0]["verdict"]) << phone;
  EXPECT_EQ(2 * BLOCK, phone["partitions"][1]["bytes"]) << phone;
}

}  // namespace
