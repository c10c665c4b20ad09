#include "cli/flash_options.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(FlashOptions, ReadsWhatTheUserAsksFor) {
  FlashOptions options;
  int exitCode = -1;
  std::string problem;
  ASSERT_EQ(OptionsOutcome::RUN, ParseFlashOptions({}, options, exitCode, problem));
  EXPECT_EQ(".", options.packageFolder);
  EXPECT_EQ("", options.port);
  EXPECT_FALSE(options.yes);
  EXPECT_FALSE(options.json);
  EXPECT_EQ(30u, options.waitSeconds);
  EXPECT_EQ("", options.logPath);

  FlashOptions given;
  ASSERT_EQ(OptionsOutcome::RUN, ParseFlashOptions({"--port", "/dev/ttyUSB1", "-y", "--json",
                                                    "--wait", "5", "--log", "run.log", "pkg"},
                                                   given, exitCode, problem));
  EXPECT_EQ("pkg", given.packageFolder);
  EXPECT_EQ("/dev/ttyUSB1", given.port);
  EXPECT_TRUE(given.yes);
  EXPECT_TRUE(given.json);
  EXPECT_EQ(5u, given.waitSeconds);
  EXPECT_EQ("run.log", given.logPath);
  FlashOptions usb;
  ASSERT_EQ(OptionsOutcome::RUN,
            ParseFlashOptions({"--usb-id", "1234:abcd:K1"}, usb, exitCode, problem));
  EXPECT_EQ("1234:abcd:K1", usb.usbId);
  EXPECT_FALSE(usb.list);
  EXPECT_FALSE(usb.all);
  FlashOptions every;
  ASSERT_EQ(OptionsOutcome::RUN, ParseFlashOptions({"--all", "--list"}, every, exitCode, problem));
  EXPECT_TRUE(every.all);
  EXPECT_TRUE(every.list);
#ifndef _WIN32
  FlashOptions rule;
  ASSERT_EQ(OptionsOutcome::RUN, ParseFlashOptions({"--usb-id", "1234:abcd:K1", "--udev-rule"},
                                                   rule, exitCode, problem));
  EXPECT_TRUE(rule.udevRule);
#endif
}

// A help that a person reads in an 80-column terminal: what to type first,
// what each value is, and examples at the end.
TEST(FlashOptions, HelpFitsEightyColumnsAndEndsWithExamples) {
  const std::string help = FlashHelpText();
  EXPECT_EQ(0u, help.find("Usage: orlix-flash [OPTIONS] [PACKAGE_DIR]\n")) << help;
  size_t start = 0;
  for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
  for (const char* value : {"--wait SECONDS", "--port DEVICE", "--log FILE"}) {
    EXPECT_NE(std::string::npos, help.find(value)) << value;
  }
  const size_t examples = help.rfind("Examples:\n");
  ASSERT_NE(std::string::npos, examples);
  EXPECT_GE(std::count(help.begin() + examples, help.end(), '\n'), 3);
  EXPECT_LT(help.find("Exit status:"), examples);
}

#ifndef _WIN32
TEST(FlashOptions, AStationTakesEveryIdAndItsRecord) {
  FlashOptions options;
  int exitCode = -1;
  std::string problem;
  ASSERT_EQ(OptionsOutcome::RUN,
            ParseFlashOptions({"--watch", "--usb-id", "1234:abcd", "--usb-id", "1234:abce:K1",
                               "--record", "phones.jsonl", "pkg"},
                              options, exitCode, problem))
      << problem;
  EXPECT_TRUE(options.watch);
  EXPECT_EQ(options.usbIds, (std::vector<std::string>{"1234:abcd", "1234:abce:K1"}));
  EXPECT_EQ(options.recordPath, "phones.jsonl");
  EXPECT_EQ(options.packageFolder, "pkg");
}
#endif

TEST(FlashOptions, JsonIsHeardAlsoInWrongArguments) {
  EXPECT_TRUE(JsonRequested({"--wait", "x", "--json"}));
  EXPECT_FALSE(JsonRequested({"--wait", "5"}));
  // After "--" nothing is an option any more, so this --json is an ordinary argument.
  EXPECT_FALSE(JsonRequested({"--", "--json"}));
}

TEST(FlashOptions, UsageErrorsEndWithTwoAndHelpWithZero) {
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
  } cases[] = {
      {{"--help"}, EXIT_FLASHED},
      {{"--no-such-option"}, EXIT_USAGE},
      {{"one", "two"}, EXIT_USAGE},
      {{"--wait", "-1"}, EXIT_USAGE},
      {{"--wait", "many"}, EXIT_USAGE},
      {{"--wait", "3601"}, EXIT_USAGE},
      {{"--port"}, EXIT_USAGE},
      // One device named one way; one thing to do instead of flashing.
      {{"--usb-id", "1234:abcd", "--port", "/dev/ttyACM0"}, EXIT_USAGE},
      {{"--all", "--usb-id", "1234:abcd"}, EXIT_USAGE},
      {{"--all", "--port", "/dev/ttyACM0"}, EXIT_USAGE},
#ifndef _WIN32
      {{"--list", "--udev-rule"}, EXIT_USAGE},
      // A station flashes only phones it was told the ids of.
      {{"--watch"}, EXIT_USAGE},
      {{"--watch", "--all"}, EXIT_USAGE},
      {{"--watch", "--usb-id", "1234:abcd", "--port", "/dev/ttyACM0"}, EXIT_USAGE},
      {{"--watch", "--usb-id", "1234:abcd", "--list"}, EXIT_USAGE},
      {{"--record", "phones.jsonl", "--usb-id", "1234:abcd"}, EXIT_USAGE},
#else
      {{"--udev-rule"}, EXIT_USAGE},
      {{"--boot-tool", "x"}, EXIT_USAGE},
      {{"--watch", "--usb-id", "1234:abcd"}, EXIT_USAGE},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    FlashOptions options;
    int exitCode = -1;
    std::string problem;
    EXPECT_EQ(OptionsOutcome::EXIT, ParseFlashOptions(c.arguments, options, exitCode, problem));
    EXPECT_EQ(c.exitCode, exitCode);
    EXPECT_EQ(c.exitCode == EXIT_USAGE, !problem.empty());
  }
}

}  // namespace
