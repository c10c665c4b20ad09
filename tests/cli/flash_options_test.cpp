#include "cli/flash_options.h"

#include <gtest/gtest.h>

namespace {

TEST(FlashOptions, ReadsWhatTheUserAsksFor) {
  FlashOptions options;
  int exitCode = -1;
  ASSERT_EQ(OptionsOutcome::RUN, ParseFlashOptions({}, options, exitCode));
  EXPECT_EQ(".", options.packageFolder);
  EXPECT_EQ("", options.port);
  EXPECT_FALSE(options.yes);
  EXPECT_FALSE(options.json);
  EXPECT_EQ(30u, options.waitSeconds);
  EXPECT_EQ(60u, OpenTriesFor(options.waitSeconds));

  FlashOptions given;
  ASSERT_EQ(OptionsOutcome::RUN,
            ParseFlashOptions({"--port", "/dev/ttyUSB1", "-y", "--json", "--wait", "5", "pkg"},
                              given, exitCode));
  EXPECT_EQ("pkg", given.packageFolder);
  EXPECT_EQ("/dev/ttyUSB1", given.port);
  EXPECT_TRUE(given.yes);
  EXPECT_TRUE(given.json);
  EXPECT_EQ(10u, OpenTriesFor(given.waitSeconds));
  EXPECT_EQ(1u, OpenTriesFor(0));
}

TEST(FlashOptions, UsageErrorsEndWithTwoAndHelpWithZero) {
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
  } cases[] = {
      {{"--help"}, EXIT_FLASHED},       {{"--no-such-option"}, EXIT_USAGE},
      {{"one", "two"}, EXIT_USAGE},     {{"--wait", "-1"}, EXIT_USAGE},
      {{"--wait", "many"}, EXIT_USAGE}, {{"--wait", "3601"}, EXIT_USAGE},
      {{"--port"}, EXIT_USAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    FlashOptions options;
    int exitCode = -1;
    EXPECT_EQ(OptionsOutcome::EXIT, ParseFlashOptions(c.arguments, options, exitCode));
    EXPECT_EQ(c.exitCode, exitCode);
  }
}

}  // namespace
