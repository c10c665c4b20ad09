#include "cli/phone_rows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The lines a terminal shows after the text, for the few controls the rows
// use: carriage return, line feed, cursor up, erase to the line's end and
// erase below.
std::vector<std::string> Screen(const std::string& text) {
  std::vector<std::string> lines(1);
  size_t row = 0;
  size_t column = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      ++row;
      column = 0;
      if (row == lines.size()) lines.emplace_back();
    } else if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) ++end;
      const std::string count = text.substr(i + 2, end - i - 2);
      if (text[end] == 'A') row -= count.empty() ? 1 : std::stoul(count);
      if (text[end] == 'K') lines[row].resize(column);
      if (text[end] == 'J') {
        lines[row].resize(column);
        lines.resize(row + 1);
      }
      i = end;
    } else {
      if (lines[row].size() <= column) lines[row].resize(column + 1, ' ');
      lines[row][column++] = c;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

std::string Written(FILE* file) {
  fflush(file);
  std::string text(static_cast<size_t>(ftell(file)), '\0');
  rewind(file);
  text.resize(fread(&text[0], 1, text.size(), file));
  // Writing goes on at the end.
  fseek(file, 0, SEEK_END);
  return text;
}

// A station's rows come and go: a finished phone's row leaves, its line
// stays above, and the tally keeps the last row.
TEST(PhoneRows, RowsAddedAndDroppedLeaveTheirLinesAboveAndTheFooterLast) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  {
    PhoneRows rows(file, {});
    rows.SetFooter("flashed 0 · in progress 0");
    const size_t first = rows.Add("/dev/ttyACM0");
    rows.Set(first, "boot 40%", true);
    const size_t second = rows.Add("/dev/ttyACM10");
    rows.Set(second, "boot 10%", true);
    rows.SetFooter("flashed 0 · in progress 2");
    rows.Drop(first, "16:20:01  /dev/ttyACM0  flashed");
    rows.SetFooter("flashed 1 · in progress 1");
    EXPECT_EQ(Screen(Written(file)),
              (std::vector<std::string>{"16:20:01  /dev/ttyACM0  flashed",
                                        "/dev/ttyACM10  boot 10%", "flashed 1 · in progress 1"}));
    rows.Drop(second, "16:20:05  /dev/ttyACM10  failed");
    rows.SetFooter("flashed 1 · failed 1");
    rows.End("1 of 2 phones flashed.\n");
  }
  EXPECT_EQ(Screen(Written(file)),
            (std::vector<std::string>{"16:20:01  /dev/ttyACM0  flashed",
                                      "16:20:05  /dev/ttyACM10  failed", "flashed 1 · failed 1",
                                      "1 of 2 phones flashed."}));
  fclose(file);
}

}  // namespace
