/*
 * Checks the text of log entries and the conversion from UTF-16 to UTF-8 against literal expected
 * bytes. The entry tests pass a stamp and a message and expect one string whose lines end in CR
 * LF; the conversion test shares nothing with them.
 */
#include "engine/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The one-digit fields show the zero padding: month 3 must print as 03 and 62 milliseconds as
// .062.
const LogStamp STAMP = {2025, 3, 7, 9, 4, 5, 62};

TEST(LogEntry, StampsTheFirstLineAndIndentsTheOthers) {
  struct Case {
    const char* name;
    std::string text;
    std::string entry;
  };
  const Case cases[] = {
      {"one line", "boot tool: rapitool.exe enable, exit code 0",
       "2025-03-07 09:04:05.062  boot tool: rapitool.exe enable, exit code 0\r\n"},
      {"an empty text still makes a line", "", "2025-03-07 09:04:05.062  \r\n"},
      {"LF lines, the final break adds none", "partition table:\naccepted: 1 partition\n\ntotal\n",
       "2025-03-07 09:04:05.062  partition table:\r\n    accepted: 1 partition\r\n\r\n"
       "    total\r\n"},
      {"CR LF lines as the result text has them", "result:\nError happen\r\nRead below\r\n\r\n",
       "2025-03-07 09:04:05.062  result:\r\n    Error happen\r\n    Read below\r\n\r\n"},
      {"a lone CR stays", "a\rb", "2025-03-07 09:04:05.062  a\rb\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogEntryText(STAMP, c.text), c.entry) << c.name;
  }
}

TEST(LogEntry, StampFieldsKeepTheirWidths) {
  // The year has three digits here and must be padded to 0987.
  EXPECT_EQ(LogEntryText(LogStamp{987, 12, 31, 23, 59, 59, 999}, "x"),
            "0987-12-31 23:59:59.999  x\r\n");
}

TEST(Utf8, FromUtf16) {
  struct Case {
    std::u16string text;
    std::string utf8;
  };
  // A surrogate without its partner becomes EF BF BD, the replacement character, and the x after
  // the lone high one must survive.
  const Case cases[] = {
      {u"Z:\\package", "Z:\\package"},
      {u"caf\u00E9", "caf\xC3\xA9"},                           // two bytes
      {u"\u20AC", "\xE2\x82\xAC"},                             // three bytes
      {u"\U0001F600", "\xF0\x9F\x98\x80"},                     // a surrogate pair
      {std::u16string(1, u'\xD800') + u"x", "\xEF\xBF\xBDx"},  // a lone high surrogate
      {std::u16string(1, u'\xDC00'), "\xEF\xBF\xBD"},          // a lone low surrogate
      {u"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8FromUtf16(c.text.c_str()), c.utf8);
  }
}

}  // namespace
