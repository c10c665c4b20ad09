#include "cli/flash_run.h"

#include <gtest/gtest.h>

#include "tests/support/fake_data_file.h"
#include "tests/support/fake_layout_files.h"
#include "tests/support/session_fakes.h"
#include "tests/support/system_services.h"

namespace {

// The run logs the system's boot tool; every other service is the system's
// own, the thread that reads ahead included.
TEST(WithBootTool, ReplacesTheBootToolAndKeepsEveryOtherService) {
  FakeLayoutFiles layoutFiles;
  FakeDataFile dataFile;
  SystemLinkThreads threads;
  SystemLinkThreads blockThreads;
  ScriptedClock clock;
  RecordingBootTool systemTool;
  RecordingBootTool loggedTool;
  OneTransportSource transports{nullptr};
  const InstallSystem services{&layoutFiles, &dataFile,   &threads,     &clock,
                               &systemTool,  &transports, &blockThreads};

  const InstallSystem run = WithBootTool(services, loggedTool);

  EXPECT_EQ(&loggedTool, run.bootTool);
  EXPECT_EQ(&layoutFiles, run.layoutFiles);
  EXPECT_EQ(&dataFile, run.dataFile);
  EXPECT_EQ(&threads, run.threads);
  EXPECT_EQ(&clock, run.clock);
  EXPECT_EQ(&transports, run.transports);
  EXPECT_EQ(&blockThreads, run.blockThreads);
}

}  // namespace
