/*
 * Runs a shell command in a child process and polls until it ends, the time limit passes or a stop
 * is requested. Only exit status 0 counts as success, and how is filled in on each path. After a
 * timeout or stop the child is killed and reaped before returning.
 */
#include "tools/virtual-phone/unplug_command.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tools/virtual-phone/link_io.h"
#include "tools/virtual-phone/report_text.h"

bool RunUnplugCommand(const std::string& command, double seconds, std::string& how) {
  // Buffered output goes out first, so it appears ahead of anything the command prints.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    how = std::string("the command did not start: ") + std::strerror(errno);
    return false;
  }
  if (child == 0) {
    // The phone blocks its stop signals and ignores SIGPIPE; the command
    // gets the defaults.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the exit handlers and stream buffers inherited from
    // the phone.
    _exit(127);
  }
  Deadline limit = DeadlineIn(seconds);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      if (WIFEXITED(status)) {
        how = "the command exited with " + std::to_string(WEXITSTATUS(status));
        return WEXITSTATUS(status) == 0;
      }
      how = "the command ended by signal " + std::to_string(WTERMSIG(status));
      return false;
    }
    if (done < 0 && errno != EINTR) {
      how = std::string("the command was lost: ") + std::strerror(errno);
      return false;
    }
    if (Expired(limit) || StopRequested()) {
      // SIGKILL can't be caught or ignored, so the blocking waitpid is not left waiting on a shell
      // that refuses to end.
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      how = StopRequested() ? std::string("the command was killed by a stop request")
                            : "the command was killed after " + SecondsText(seconds);
      return false;
    }
    Pause(0.01, limit);
  }
}
