// The boot tool command against small scripts in a scratch folder that note
// their arguments and stdin and end with a chosen status.
#include "platform/posix/command_boot_tool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

class CommandBootToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = MakeScratchFolder("orlix-boot-tool");
    ASSERT_FALSE(folder.empty());
    log = folder / "runs.log";
    // The first argument is the exit status; every run notes all arguments
    // and where its stdin comes from.
    WriteScript("tool.sh", "printf '%s|%s\\n' \"$*\" \"$(readlink /proc/self/fd/0)\" >> '" +
                               log.string() + "'\nexit \"$1\"\n");
    WriteScript("killed.sh", "kill -s TERM $$\n");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  void WriteScript(const std::string& name, const std::string& body) {
    const fs::path path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string Runs() {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder;
  fs::path log;
};

TEST_F(CommandBootToolTest, RunsTheCommandWithEachWordLast) {
  struct Case {
    std::string extra;  // after the script's path
    int exitCode;
    std::string arguments;
  };
  const Case cases[] = {
      {" 0", 0, "0"},
      {" 3", 3, "3"},
      {"\t 7  --verbose \t", 7, "7 --verbose"},
  };
  // The tests' own stdin is a pipe here, so the tool shows whether it got
  // /dev/null instead.
  int input[2];
  ASSERT_EQ(0, pipe(input));
  const int savedInput = dup(STDIN_FILENO);
  ASSERT_GE(savedInput, 0);
  dup2(input[0], STDIN_FILENO);
  for (const Case& c : cases) {
    fs::remove(log);
    const std::string command = (folder / "tool.sh").string() + c.extra;
    CommandBootTool tool(command);
    EXPECT_EQ(-1, tool.lastExitCode);
    // A status other than 0 says the tool failed.
    EXPECT_EQ(c.exitCode == 0, tool.Run(BOOT_TOOL_ENTER_BOOTLOADER));
    EXPECT_EQ(c.exitCode, tool.lastExitCode);
    EXPECT_EQ(command + " enterbootloader, exit status " + std::to_string(c.exitCode),
              tool.LastRunText());
    EXPECT_EQ(c.exitCode == 0, tool.Run(BOOT_TOOL_DISABLE));
    EXPECT_EQ(c.exitCode == 0, tool.Run(BOOT_TOOL_ENABLE));
    EXPECT_EQ(c.exitCode, tool.lastExitCode);
    EXPECT_EQ(c.arguments + " enterbootloader|/dev/null\n" + c.arguments + " disable|/dev/null\n" +
                  c.arguments + " enable|/dev/null\n",
              Runs())
        << c.extra;
  }
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  close(input[0]);
  close(input[1]);
}

// Each of several phones gets the tool with its own device, which stays one
// word whatever it holds: no shell reads it.
TEST_F(CommandBootToolTest, PutsThePhonesDeviceIntoEveryWordThatAsksForIt) {
  WriteScript("words.sh", "for word; do printf '<%s>' \"$word\"; done >> '" + log.string() +
                              "'\necho >> '" + log.string() + "'\n");
  const std::string command = (folder / "words.sh").string() + " --port={port} {port}{port}";
  EXPECT_TRUE(NamesThePort(command));
  EXPECT_FALSE(NamesThePort((folder / "words.sh").string() + " {PORT} {port"));
  CommandBootTool tool(command, "/dev/odd name;$(touch x)");
  ASSERT_TRUE(tool.Run(BOOT_TOOL_ENTER_BOOTLOADER));
  EXPECT_EQ(
      "<--port=/dev/odd name;$(touch x)><"
      "/dev/odd name;$(touch x)/dev/odd name;$(touch x)><enterbootloader>\n",
      Runs());
}

TEST_F(CommandBootToolTest, ASignalEndsTheToolWith128PlusItsNumber) {
  CommandBootTool tool((folder / "killed.sh").string());
  EXPECT_FALSE(tool.Run(BOOT_TOOL_ENTER_BOOTLOADER));
  EXPECT_EQ(128 + SIGTERM, tool.lastExitCode);
  EXPECT_EQ((folder / "killed.sh").string() + " enterbootloader was ended by signal 15 (" +
                strsignal(SIGTERM) + ")",
            tool.LastRunText());
}

// A stop of the flasher reaches the tool and whatever it started, which run
// in a process group of their own; the tool's end is collected.
TEST_F(CommandBootToolTest, AnInterruptionEndsTheToolAndItsChildren) {
  const fs::path child = folder / "child.pid";
  WriteScript("slow.sh", "sleep 60 &\necho $! > '" + child.string() + "'\nwait\n");
  CommandBootTool tool((folder / "slow.sh").string());
  EXPECT_FALSE(tool.Interrupt(SIGTERM));
  bool result = true;
  std::thread worker([&] { result = tool.Run(BOOT_TOOL_ENTER_BOOTLOADER); });
  while (!fs::exists(child) || fs::file_size(child) == 0) usleep(10000);
  EXPECT_TRUE(tool.Interrupt(SIGTERM));
  EXPECT_TRUE(tool.WaitUntilNoneRuns(5000));
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(128 + SIGTERM, tool.lastExitCode);
  std::ifstream in(child);
  pid_t sleeper = 0;
  in >> sleeper;
  ASSERT_GT(sleeper, 0);
  // The sleeper was the script's child: it is gone too, or a zombie of init.
  for (int i = 0; i < 200 && kill(sleeper, 0) == 0; ++i) usleep(10000);
  std::ifstream state("/proc/" + std::to_string(sleeper) + "/stat");
  std::string pid, name, status;
  state >> pid >> name >> status;
  EXPECT_TRUE(!state || status == "Z") << status;
  EXPECT_FALSE(tool.Interrupt(SIGTERM));
}

// A bare name is looked up in PATH, as a shell would.
TEST_F(CommandBootToolTest, FindsABareNameInPath) {
  const char* old = getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  setenv("PATH", (folder.string() + ":" + saved).c_str(), 1);
  CommandBootTool tool("tool.sh 5");
  const bool ran = tool.Run(BOOT_TOOL_ENABLE);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(5, tool.lastExitCode);
  EXPECT_EQ("5 enable|/dev/null\n", Runs());
}

TEST_F(CommandBootToolTest, RefusesWhatCannotStart) {
  const std::string present = (folder / "tool.sh").string() + " 0";
  struct Case {
    std::string command;
    BootToolCommand word;
  };
  const Case cases[] = {
      {"", BOOT_TOOL_ENTER_BOOTLOADER},
      {" \t ", BOOT_TOOL_ENTER_BOOTLOADER},
      {(folder / "missing.sh").string(), BOOT_TOOL_ENTER_BOOTLOADER},
      {"orlix-no-such-boot-tool", BOOT_TOOL_ENABLE},
      {folder.string(), BOOT_TOOL_DISABLE},
      {present, 3},
      {present, -1},
  };
  for (const Case& c : cases) {
    CommandBootTool tool(c.command);
    EXPECT_FALSE(tool.Run(c.word)) << c.command << " / " << c.word;
    EXPECT_EQ(-1, tool.lastExitCode) << c.command;
    EXPECT_NE(std::string::npos, tool.LastRunText().find("could not be started: "))
        << tool.LastRunText();
  }
  CommandBootTool missing((folder / "missing.sh").string());
  missing.Run(BOOT_TOOL_ENTER_BOOTLOADER);
  EXPECT_EQ((folder / "missing.sh").string() +
                " enterbootloader could not be started: No such file or directory",
            missing.LastRunText());
  EXPECT_EQ("", Runs());
}

}  // namespace
