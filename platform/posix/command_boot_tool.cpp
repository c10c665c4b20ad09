#include "platform/posix/command_boot_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

constexpr int SIGNAL_EXIT_BASE = 128;

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  for (;;) {
    const size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string::npos) return words;
    const size_t end = text.find_first_of(" \t", start);
    words.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return words;
    at = end;
  }
}

// Every "{port}" in every word becomes port.
void PutInThePort(std::vector<std::string>& words, const std::string& port) {
  const std::string mark = BOOT_TOOL_PORT_WORD;
  for (std::string& word : words) {
    for (size_t at = word.find(mark); at != std::string::npos;
         at = word.find(mark, at + port.size())) {
      word.replace(at, mark.size(), port);
    }
  }
}

// The child's process, or -1 with error set when the program cannot be
// started.
pid_t Spawn(std::vector<std::string>& words, int& error) {
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(&word[0]);
  arguments.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  error = posix_spawn_file_actions_init(&actions);
  if (error != 0) return -1;
  posix_spawnattr_t attributes;
  error = posix_spawnattr_init(&attributes);
  if (error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // The calling thread may block signals that the tool must still receive;
  // signals the flasher ignores stay ignored only in the flasher.
  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGHUP);
  pid_t child = -1;
  if ((error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                                0)) != 0 ||
      (error = posix_spawnattr_setsigmask(&attributes, &noSignals)) != 0 ||
      (error = posix_spawnattr_setsigdefault(&attributes, &defaults)) != 0 ||
      (error = posix_spawnattr_setpgroup(&attributes, 0)) != 0 ||
      (error = posix_spawnattr_setflags(
           &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP)) !=
          0 ||
      (error = posix_spawnp(&child, arguments[0], &actions, &attributes, arguments.data(),
                            environ)) != 0) {
    child = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

}  // namespace

bool NamesThePort(const std::string& command) {
  return command.find(BOOT_TOOL_PORT_WORD) != std::string::npos;
}

bool CommandBootTool::Run(BootToolCommand command) {
  const char* word = BootToolWord(command);
  lastRun_ = command_ + " " + (word != nullptr ? word : "?");
  if (word == nullptr) {
    lastRun_ += " could not be started: no such word";
    return false;
  }
  std::vector<std::string> words = SplitWords(command_);
  if (words.empty()) {
    lastRun_ = std::string(word) + " could not be started: the command is empty";
    return false;
  }
  PutInThePort(words, port_);
  words.push_back(word);

  int error = 0;
  pid_t child;
  {
    // Under the lock, so that an interruption either finds the child or
    // comes before it exists and is seen by the caller.
    std::lock_guard<std::mutex> hold(lock_);
    child = Spawn(words, error);
    running_ = child;
  }
  if (child < 0) {
    lastRun_ += std::string(" could not be started: ") + strerror(error);
    return false;
  }
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = -1;
  }
  ended_.notify_all();
  if (waited < 0) {
    // Only a process that ignores SIGCHLD gets here, once the tool has ended:
    // its status is gone.
    lastExitCode = -1;
    lastRun_ += ", exit status unknown";
    return true;
  }
  if (WIFEXITED(status)) {
    lastExitCode = WEXITSTATUS(status);
    lastRun_ += ", exit status " + std::to_string(lastExitCode);
    return lastExitCode == 0;
  }
  lastExitCode = SIGNAL_EXIT_BASE + WTERMSIG(status);
  lastRun_ += " was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
              strsignal(WTERMSIG(status)) + ")";
  return false;
}

std::string CommandBootTool::LastRunText() { return lastRun_; }

bool CommandBootTool::Interrupt(int signal) {
  std::lock_guard<std::mutex> hold(lock_);
  if (running_ <= 0) return false;
  // The whole group: a script's own children end with it.
  kill(-running_, signal);
  return true;
}

bool CommandBootTool::WaitUntilNoneRuns(uint32_t limitMs) {
  std::unique_lock<std::mutex> hold(lock_);
  return ended_.wait_for(hold, std::chrono::milliseconds(limitMs), [this] { return running_ < 0; });
}
