#include "ui/readme_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReadmeEncoding, Utf8ByItsMarkOrByItsCharactersElseTheAnsiCodePage) {
  struct Case {
    const char* name;
    std::string bytes;
    bool utf8;
    uint32_t skip;
  };
  const Case cases[] = {
      {"mark and text",
       "\xEF\xBB\xBF"
       "Kestrel f\xC3\xBCr dich\r\n",
       true, 3},
      {"mark and ASCII", "\xEF\xBB\xBFplain\r\n", true, 3},
      {"mark alone", "\xEF\xBB\xBF", true, 3},
      // The mark decides, also before bytes that are no UTF-8.
      {"mark and Latin-1",
       "\xEF\xBB\xBF"
       "Caf\xE9",
       true, 3},
      {"two-byte character", "f\xC3\xBCr", true, 0},
      {"three-byte character", "Kestrel \xE2\x80\x94 notes", true, 0},
      {"four-byte character", "ok \xF0\x9F\x93\xB1", true, 0},
      {"largest code point", "\xF4\x8F\xBF\xBF", true, 0},
      {"ASCII only", "First line\r\nSecond line\r\n", false, 0},
      {"empty", "", false, 0},
      {"Latin-1 letter", "Caf\xE9 \xB1 50\r\n", false, 0},
      {"UTF-8, then a Latin-1 letter", "f\xC3\xBCr Caf\xE9", false, 0},
      {"cut at the end", "f\xC3\xBCr \xE2\x80", false, 0},
      {"continuation without a lead", "a\x80z", false, 0},
      {"overlong two bytes", "\xC0\xAF", false, 0},
      {"overlong three bytes", "\xE0\x80\xAF", false, 0},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false, 0},
      {"surrogate", "\xED\xA0\x80", false, 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, 0},
      {"lead of five bytes", "\xF8\x88\x80\x80\x80", false, 0},
      {"a part of the mark", "\xEF\xBB", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadmeEncoding encoding =
        ReadmeEncodingOf(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(encoding.utf8, c.utf8);
    EXPECT_EQ(encoding.skip, c.skip);
  }
}

}  // namespace
