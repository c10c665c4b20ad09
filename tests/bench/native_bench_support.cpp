/*
 * Runs and times the far-end programs for the link benchmarks. A caller builds a port path under
 * the work folder, starts a program whose output goes to a log or a descriptor, waits for a file
 * to appear, and later collects the exit code. Deadlines and block arrivals use one monotonic
 * clock, so they can be subtracted from each other.
 */
#include "tests/bench/native_bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

double Seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double Percentile(double* values, uint32_t count, double fraction) {
  if (count == 0) return 0;
  std::sort(values, values + count);
  // Rounds to the nearest rank without interpolating: the median of 4 values takes index int(0.5 *
  // 3 + 0.5) = 2, the upper of the middle two.
  return values[static_cast<uint32_t>(fraction * (count - 1) + 0.5)];
}

double Median(double* values, uint32_t count) { return Percentile(values, count, 0.5); }

void Figure(const char* name, double value) { std::printf("figure %s %.6g\n", name, value); }

std::string PortPrefix(const std::string& work) {
  const std::string prefix = work + "/port-prefix";
  mkdir(prefix.c_str(), 0755);
  const std::string dosdevices = prefix + "/dosdevices";
  mkdir(dosdevices.c_str(), 0755);
  struct stat st;
  // The mkdir results go unchecked because the folders may remain from an earlier run; only this
  // test decides.
  return stat(dosdevices.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? prefix : std::string();
}

std::string PortPath(const std::string& prefix, int number) {
  char name[32];
  // Number 6 gives wceusbsh006.
  std::snprintf(name, sizeof name, "/dosdevices/wceusbsh0%02d", number);
  return prefix + name;
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& logPath, int outputFd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  if (outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
  } else {
    // Descriptor 2 must already be the log here, as the actions run in the order added.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  pid_t child = 0;
  const int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number instead of setting errno.
  return failed == 0 ? child : 0;
}

bool WaitForFile(const std::string& path, double limitSeconds) {
  const double end = Seconds() + limitSeconds;
  while (access(path.c_str(), F_OK) != 0) {
    if (Seconds() > end) return false;
    usleep(2000);
  }
  return true;
}

int WaitForExit(pid_t child, double limitSeconds) {
  const double end = Seconds() + limitSeconds;
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs, which lets the loop check its deadline.
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (Seconds() > end) {
      kill(child, SIGTERM);
      waitpid(child, &status, 0);
      return -1;
    }
    usleep(2000);
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened reads as empty text.
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

namespace {

// A number after "key": in one JSON line; 0 when absent.
double NumberAfter(const std::string& line, const char* key) {
  // The closing quote and colon keep "bytes" from matching "bytesDone".
  const std::string quoted = std::string("\"") + key + "\":";
  const size_t at = line.find(quoted);
  return at == std::string::npos ? 0 : std::atof(line.c_str() + at + quoted.size());
}

}  // namespace

std::vector<BlockEvent> ReadBlockEvents(int fd) {
  std::vector<BlockEvent> events;
  std::string pending;
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    // End of file comes only when every write end is closed, so the caller must close its own copy
    // first.
    if (got <= 0) break;
    // Lines completed by the same read share this time.
    const double now = Seconds();
    pending.append(chunk, static_cast<size_t>(got));
    // An unfinished line stays in pending until a later read brings its newline.
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.find("\"event\":\"block\"") == std::string::npos) continue;
      events.push_back({now, NumberAfter(line, "elapsedMs") / 1e3, NumberAfter(line, "bytes"),
                        NumberAfter(line, "bytesDone")});
    }
  }
  return events;
}
