// The pictures, the clip, the icon group and the manifest as compiled into
// the program.
#include <windows.h>
// commctrl.h needs the types of windows.h
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "res/resource_ids.h"

namespace {

struct Bytes {
  const uint8_t* data = nullptr;
  DWORD size = 0;
};

// A null module means the running program itself. The pointer refers to the loaded image, so
// nothing is freed; a missing resource gives null data and size 0, which callers check before
// reading.
Bytes Resource(LPCWSTR type, LPCWSTR name) {
  Bytes b;
  HRSRC found = FindResourceW(nullptr, name, type);
  if (found == nullptr) return b;
  b.size = SizeofResource(nullptr, found);
  b.data = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, found)));
  return b;
}

// Copying instead of casting allows any alignment: the first icon entry's size field sits at
// offset 6 + 8 = 14, not a multiple of 4.
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

uint16_t U16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

TEST(Resources, BackgroundIsA600By388TrueColourPicture) {
  Bytes b = Resource(reinterpret_cast<LPCWSTR>(RT_BITMAP), MAKEINTRESOURCEW(IDB_BACKGROUND));
  ASSERT_NE(b.data, nullptr);
  BITMAPINFOHEADER header;
  memcpy(&header, b.data, sizeof header);
  EXPECT_EQ(header.biWidth, 600);
  EXPECT_EQ(header.biHeight, 388);
  EXPECT_EQ(header.biBitCount, 24);
  EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
  // A bitmap resource has no file header and starts with the 40-byte info header. A row is 600 * 3
  // = 1800 bytes, already a multiple of 4, so no padding is added: 40 + 1800 * 388 = 698440.
  EXPECT_EQ(b.size, sizeof header + 600u * 3 * 388);
  HBITMAP loaded = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_BACKGROUND));
  ASSERT_NE(loaded, nullptr);
  BITMAP info;
  ASSERT_TRUE(GetObjectW(loaded, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 600);
  EXPECT_EQ(info.bmHeight, 388);
  DeleteObject(loaded);
}

TEST(Resources, IconGroupHoldsNineImages) {
  Bytes b = Resource(reinterpret_cast<LPCWSTR>(RT_GROUP_ICON), MAKEINTRESOURCEW(IDI_APP));
  ASSERT_NE(b.data, nullptr);
  ASSERT_EQ(U16(b.data + 2), 1);  // icons
  uint16_t count = U16(b.data + 4);
  ASSERT_EQ(count, 9);
  std::set<std::pair<int, int>> images;
  for (uint16_t i = 0; i < count; ++i) {
    // After a 6-byte header come 14-byte entries. Unlike the 16-byte entries of an .ico file they
    // end in a 2-byte RT_ICON id, not a file offset, which is why the image is looked up as a
    // resource of its own.
    const uint8_t* entry = b.data + 6 + 14 * i;  // GRPICONDIRENTRY
    int size = entry[0];
    EXPECT_EQ(entry[1], size);
    images.insert({size, U16(entry + 6)});
    Bytes image = Resource(reinterpret_cast<LPCWSTR>(RT_ICON), MAKEINTRESOURCEW(U16(entry + 12)));
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(image.size, U32(entry + 8));
  }
  std::set<std::pair<int, int>> expected;
  for (int size : {48, 32, 16}) {
    for (int bits : {4, 8, 32}) expected.insert({size, bits});
  }
  // The set drops duplicates, so with a count of nine this equality also proves that no pair of
  // size and depth occurs twice.
  EXPECT_EQ(images, expected);
  EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP)), nullptr);
}

// Finds the chunk with this id inside [p, end); lists match by their kind.
const uint8_t* FindChunk(const uint8_t* p, const uint8_t* end, const char* id) {
  while (p + 8 <= end) {
    uint32_t size = U32(p + 4);
    bool list = memcmp(p, "LIST", 4) == 0;
    // The result points at the chunk header, so a caller adds 8 to reach a chunk's data, or 12 to
    // reach a list's first child.
    if ((list && memcmp(p + 8, id, 4) == 0) || (!list && memcmp(p, id, 4) == 0)) return p;
    // Chunks start on even offsets but their size leaves out the pad byte: size 7 advances by 8 +
    // 7 + 1 = 16. A list is stepped over whole, so nested chunks are found only by starting inside
    // it.
    p += 8 + size + (size & 1);
  }
  return nullptr;
}

TEST(Resources, WaitingClipIsAClassicUncompressedPaletteAvi) {
  Bytes b = Resource(L"AVI", MAKEINTRESOURCEW(IDR_WAIT_ANIMATION));
  ASSERT_NE(b.data, nullptr);
  const uint8_t* end = b.data + b.size;
  ASSERT_EQ(memcmp(b.data, "RIFF", 4), 0);
  ASSERT_EQ(memcmp(b.data + 8, "AVI ", 4), 0);
  ASSERT_EQ(U32(b.data + 4) + 8, b.size);
  const uint8_t* body = b.data + 12;
  const uint8_t* hdrl = FindChunk(body, end, "hdrl");
  ASSERT_NE(hdrl, nullptr);
  const uint8_t* avih = FindChunk(hdrl + 12, end, "avih");
  ASSERT_NE(avih, nullptr);
  EXPECT_EQ(U32(avih + 8 + 16), 16u);   // frames
  EXPECT_EQ(U32(avih + 8 + 32), 104u);  // width
  EXPECT_EQ(U32(avih + 8 + 36), 34u);   // height
  const uint8_t* strl = FindChunk(avih, end, "strl");
  ASSERT_NE(strl, nullptr);
  const uint8_t* strh = FindChunk(strl + 12, end, "strh");
  ASSERT_NE(strh, nullptr);
  EXPECT_EQ(memcmp(strh + 8, "vids", 4), 0);
  uint32_t scale = U32(strh + 8 + 20), rate = U32(strh + 8 + 24);
  EXPECT_EQ(rate, 6 * scale);  // frames a second
  EXPECT_EQ(U32(strh + 8 + 32), 16u);
  const uint8_t* strf = FindChunk(strh, end, "strf");
  ASSERT_NE(strf, nullptr);
  BITMAPINFOHEADER format;
  memcpy(&format, strf + 8, sizeof format);
  EXPECT_EQ(format.biWidth, 104);
  EXPECT_EQ(format.biHeight, 34);  // bottom-up
  EXPECT_EQ(format.biBitCount, 8);
  EXPECT_EQ(format.biCompression, static_cast<DWORD>(BI_RGB));
  EXPECT_EQ(U32(strf + 4), 40u + 256 * 4);

  const uint8_t* movi = FindChunk(body, end, "movi");
  ASSERT_NE(movi, nullptr);
  const uint8_t* frame = movi + 12;
  // The list size counts from the kind field at offset 8, hence 8 here while the first frame is at
  // 12.
  const uint8_t* moviEnd = movi + 8 + U32(movi + 4);
  int frames = 0;
  for (; frame + 8 <= moviEnd; frame += 8 + U32(frame + 4)) {
    EXPECT_EQ(memcmp(frame, "00db", 4), 0);
    EXPECT_EQ(U32(frame + 4), 104u * 34);
    ++frames;
  }
  EXPECT_EQ(frames, 16);
  const uint8_t* index = FindChunk(body, end, "idx1");
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(U32(index + 4), 16u * 16);
  for (int i = 0; i < 16; ++i) {
    // An entry holds id, flags, offset and length, 4 bytes each. The first frame, at movi + 12,
    // has offset 4.
    const uint8_t* entry = index + 8 + 16 * i;
    EXPECT_EQ(memcmp(entry, "00db", 4), 0);
    // Offsets count from the movi list's kind field.
    EXPECT_EQ(memcmp(movi + 8 + U32(entry + 8), "00db", 4), 0);
  }
}

TEST(Resources, AnimationControlOpensAndPlaysTheClip) {
  HWND control = CreateWindowExW(0, ANIMATE_CLASSW, L"", WS_POPUP | ACS_TRANSPARENT, 0, 0, 106, 40,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(control, nullptr);
  // With 0 as wParam the control loads the clip from the module handle given at its creation.
  EXPECT_TRUE(SendMessageW(control, ACM_OPENW, 0,
                           reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(IDR_WAIT_ANIMATION))));
  // A count of -1 repeats the clip until it is stopped; the range 0 to 0xFFFF means first frame to
  // last.
  EXPECT_TRUE(SendMessageW(control, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF)));
  DestroyWindow(control);
}

TEST(Resources, ManifestAsksForCommonControls6) {
  Bytes b = Resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  ASSERT_NE(b.data, nullptr);
  // The length is passed because the resource data need not end in a zero byte.
  std::string text(reinterpret_cast<const char*>(b.data), b.size);
  const char* wanted =
      "<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" "
      "version=\"6.0.0.0\" processorArchitecture=\"x86\" publicKeyToken=\"6595b64144ccf1df\" "
      "language=\"*\"/>";
  EXPECT_NE(text.find(wanted), std::string::npos) << text;
}

}  // namespace
