#include "platform/posix/command_boot_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// The child's process, or -1 when the program cannot be started.
pid_t Spawn(std::vector<std::string>& words) {
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(&word[0]);
  arguments.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // The calling thread may block signals that the tool must still receive.
  sigset_t noSignals;
  sigemptyset(&noSignals);
  pid_t child = -1;
  if (posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawnattr_setsigmask(&attributes, &noSignals) != 0 ||
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK) != 0 ||
      posix_spawnp(&child, arguments[0], &actions, &attributes, arguments.data(), environ) != 0) {
    child = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

}  // namespace

bool CommandBootTool::Run(BootToolCommand command) {
  const char* word = BootToolWord(command);
  if (word == nullptr) return false;
  std::vector<std::string> words = SplitWords(command_);
  if (words.empty()) return false;
  words.push_back(word);

  const pid_t child = Spawn(words);
  if (child < 0) return false;
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) {
    // Only a process that ignores SIGCHLD gets here, once the tool has ended:
    // its status is gone.
    lastExitCode = -1;
  } else if (WIFEXITED(status)) {
    lastExitCode = WEXITSTATUS(status);
  } else {
    lastExitCode = SIGNAL_EXIT_BASE + WTERMSIG(status);
  }
  return true;
}
