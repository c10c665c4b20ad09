#include "engine/image_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/image_layout_files.h"
#include "engine/layout_parser.h"
#include "engine/little_endian.h"
#include "tests/support/error_log_reading.h"
#include "tests/support/fake_data_file.h"
#include "tests/support/fake_layout_files.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/widen.h"

namespace {

constexpr uint32_t BLOCK = 16;  // small blocks keep the fixtures readable

void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

uint32_t Crc(const std::vector<uint8_t>& bytes) {
  return ContinueCrc32(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// A sparse image written chunk by chunk, with the bytes it stands for kept
// beside it; the header's counts follow the chunks unless a test sets them.
struct SparseBuilder {
  std::vector<uint8_t> chunks;
  std::vector<uint8_t> expanded;
  uint32_t blocks = 0;
  uint32_t count = 0;

  void Chunk(uint16_t type, uint32_t chunkBlocks, const std::vector<uint8_t>& payload) {
    Put16(chunks, type);
    Put16(chunks, 0);
    Put32(chunks, chunkBlocks);
    Put32(chunks, static_cast<uint32_t>(12 + payload.size()));
    chunks.insert(chunks.end(), payload.begin(), payload.end());
    blocks += chunkBlocks;
    ++count;
  }
  void Raw(const std::vector<uint8_t>& data) {
    Chunk(SPARSE_CHUNK_RAW, static_cast<uint32_t>(data.size() / BLOCK), data);
    expanded.insert(expanded.end(), data.begin(), data.end());
  }
  void Fill(uint32_t chunkBlocks, uint32_t pattern) {
    std::vector<uint8_t> value;
    Put32(value, pattern);
    Chunk(SPARSE_CHUNK_FILL, chunkBlocks, value);
    for (uint32_t i = 0; i < chunkBlocks * BLOCK; ++i) expanded.push_back(value[i % 4]);
  }
  void DontCare(uint32_t chunkBlocks) {
    Chunk(SPARSE_CHUNK_DONT_CARE, chunkBlocks, {});
    expanded.insert(expanded.end(), chunkBlocks * BLOCK, 0);
  }
  void CrcOfAll() {
    std::vector<uint8_t> value;
    Put32(value, Crc(expanded));
    Chunk(SPARSE_CHUNK_CRC32, 0, value);
  }
  std::vector<uint8_t> File(uint16_t major = 1, uint32_t blockSize = BLOCK) const {
    std::vector<uint8_t> out;
    Put32(out, SPARSE_MAGIC);
    Put16(out, major);
    Put16(out, 0);
    Put16(out, 28);
    Put16(out, 12);
    Put32(out, blockSize);
    Put32(out, blocks);
    Put32(out, count);
    Put32(out, 0);
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
  }
};

// Every kind of chunk, a CRC after some of them and one at the end.
SparseBuilder EveryChunkKind() {
  SparseBuilder image;
  image.Raw(PatternBytes(3 * BLOCK, 5));
  image.Fill(4, 0xA1B2C3D4);
  image.CrcOfAll();
  image.DontCare(2);
  image.Raw(PatternBytes(BLOCK, 9));
  image.CrcOfAll();
  return image;
}

class ImageFileTest : public ::testing::Test {
 protected:
  // The whole file read back in pieces of the given length; false when a read
  // or the open failed.
  bool ReadAll(const std::vector<uint8_t>& bytes, uint32_t piece, std::vector<uint8_t>& out) {
    raw.Add(u"p.img", bytes);
    if (!image.Open(u"p.img")) return false;
    uint64_t size = 0;
    EXPECT_TRUE(image.Size(size));
    out.assign(size, 0);
    for (uint64_t at = 0; at < size; at += piece) {
      const uint32_t length = size - at < piece ? static_cast<uint32_t>(size - at) : piece;
      if (!image.Read(out.data() + at, length)) return false;
    }
    image.Close();
    return true;
  }

  FakeDataFile raw;
  ImageFile image{raw};
};

TEST_F(ImageFileTest, SparseImagesExpandToWhatTheyStandFor) {
  const SparseBuilder every = EveryChunkKind();
  const SparseBuilder empty = [] {
    SparseBuilder b;
    b.DontCare(64);
    return b;
  }();
  // A pattern whose phase runs across pieces.
  const SparseBuilder shortFill = [] {
    SparseBuilder b;
    b.Fill(1, 0x04030201);
    b.Raw(PatternBytes(BLOCK, 2));
    return b;
  }();
  for (const SparseBuilder* built : {&every, &empty, &shortFill}) {
    for (uint32_t piece : {1u, 7u, BLOCK, 1000u}) {
      SCOPED_TRACE(piece);
      std::vector<uint8_t> out;
      ASSERT_TRUE(ReadAll(built->File(), piece, out)) << image.ProblemText();
      EXPECT_TRUE(image.Sparse());
      EXPECT_EQ(built->File().size(), image.StoredSize());
      EXPECT_EQ(built->expanded, out);
    }
  }
}

// Files that are no sparse image pass through byte for byte, also those too
// short to hold a header and those that start like one but for the magic.
TEST_F(ImageFileTest, OtherFilesReadAsTheyAre) {
  std::vector<uint8_t> lookalike = EveryChunkKind().File();
  lookalike[0] ^= 1;
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>{}, PatternBytes(5, 1), PatternBytes(28, 2), PatternBytes(5000, 3),
        lookalike}) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(ReadAll(bytes, 11, out));
    EXPECT_FALSE(image.Sparse());
    EXPECT_EQ(bytes, out);
  }
}

// A malformed image fails at its open, before any byte of it is handed out,
// with words that say what is wrong.
TEST_F(ImageFileTest, MalformedImagesAreRefusedAtOpen) {
  const SparseBuilder good = EveryChunkKind();
  const std::vector<uint8_t> file = good.File();
  const auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> changed = file;
    memcpy(changed.data() + at, bytes.data(), bytes.size());
    return changed;
  };
  const auto word = [](uint32_t value) {
    std::vector<uint8_t> bytes;
    Put32(bytes, value);
    return bytes;
  };
  const size_t firstChunk = 28;
  const size_t fillChunk = firstChunk + 12 + 3 * BLOCK;
  const size_t crcChunk = fillChunk + 16;
  std::vector<uint8_t> truncated(file.begin(), file.end() - 20);
  std::vector<uint8_t> trailing = file;
  trailing.push_back(0);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* words;
  } cases[] = {
      {"version 2", good.File(2),
       "a malformed sparse image: format version 2.0, only 1.x is known"},
      {"block size", good.File(1, 6), "a block size of 6 bytes, not a positive multiple of 4"},
      {"header size", with(8, {12, 0}), "a header size of 12 bytes"},
      {"chunk header size", with(10, {8, 0}), "a chunk header size of 8 bytes"},
      {"unknown chunk type", with(firstChunk, {0xC5, 0xCA}),
       "chunk 1 of 6 has the unknown type 0xCAC5"},
      {"raw chunk size", with(firstChunk + 8, word(12 + 3 * BLOCK + 1)),
       "chunk 1 of 6 (raw, 3 blocks) says 61 bytes, its header and data take 60"},
      {"fill chunk size", with(fillChunk + 8, word(12)),
       "chunk 2 of 6 (fill, 4 blocks) says 12 bytes, its header and data take 16"},
      {"CRC chunk with blocks", with(crcChunk + 4, word(1)),
       "chunk 3 of 6 (CRC32) covers 1 blocks, not 0"},
      {"chunk past the end", truncated,
       "chunk 5 of 6 runs past the end of the file: it needs 16 bytes at offset 144, the file "
       "holds 156"},
      {"header past the end", std::vector<uint8_t>(file.begin(), file.end() - 10),
       "chunk 6 of 6: its header runs past the end of the file"},
      {"more blocks than chunks", with(16, word(good.blocks + 1)),
       "its chunks hold 10 blocks, its header says 11"},
      {"fewer chunks than said", with(20, word(good.count + 1)),
       "the file ends after 6 of its 7 chunks"},
      {"bytes after the last chunk", trailing, "1 bytes follow the last of its 6 chunks"},
      {"bad CRC", with(crcChunk + 12, word(Crc(good.expanded) ^ 1)),
       "chunk 3 of 6 (CRC32) says 0x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw.Add(u"p.img", c.bytes);
    EXPECT_FALSE(image.Open(u"p.img"));
    const std::string words = image.ProblemText();
    EXPECT_EQ(0u, words.find("a malformed sparse image: ")) << words;
    EXPECT_NE(std::string::npos, words.find(c.words)) << words;
    EXPECT_EQ(raw.opens, raw.closes) << "the file is left open";
  }
}

// The CRC is held against the bytes the image expands to: a raw byte changed
// under an intact chunk list is caught by the CRC chunk after it.
TEST_F(ImageFileTest, ACrcChunkCatchesChangedData) {
  std::vector<uint8_t> file = EveryChunkKind().File();
  file[28 + 12 + 5] ^= 0x40;
  raw.Add(u"p.img", file);
  EXPECT_FALSE(image.Open(u"p.img"));
  EXPECT_NE(std::string::npos, image.ProblemText().find("chunk 3 of 6 (CRC32) says 0x"))
      << image.ProblemText();
}

// The loader counts what the phone receives: filesize is the expanded size,
// and a malformed image is refused at load with its words.
TEST(ImageLayout, SparseImagesLoadByTheirExpandedSize) {
  const SparseBuilder built = EveryChunkKind();
  const std::vector<uint8_t> good = built.File();
  std::vector<uint8_t> bad = good;
  bad[16] ^= 1;
  FakeDataFile data;
  data.Add(u"s.img", good);
  data.Add(u"bad.img", bad);
  FakeLayoutFiles system;
  system.AddFile("s.img", good.size());
  system.AddFile("bad.img", bad.size());
  ImageLayoutFiles files(system, data);
  ErrorLog log{};
  PartitionTable table{};
  LayoutDiagnostics diagnostics{};

  system.config = "sys raw filesize s.img\nfixed raw 1k s.img\n";
  ASSERT_TRUE(LoadPartitionLayoutFrom(files, table, log, &diagnostics));
  EXPECT_EQ(built.expanded.size(), table.entries[0].size);
  EXPECT_EQ(built.expanded.size(), table.entries[0].dataLength);
  EXPECT_EQ(built.expanded.size(), table.entries[1].dataLength);

  system.config = "sys raw filesize s.img\nbad raw 1m bad.img\n";
  EXPECT_FALSE(LoadPartitionLayoutFrom(files, table, log, &diagnostics));
  EXPECT_STREQ("CONFIG: file not exist", diagnostics.message);
  EXPECT_EQ(2u, diagnostics.physicalLine);
  EXPECT_EQ("bad.img: a malformed sparse image: its chunks hold 10 blocks, its header says 11",
            diagnostics.cause);
  EXPECT_EQ(data.opens, data.closes);
  ClearErrorLog(log);
}

}  // namespace
