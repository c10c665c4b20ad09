#pragma once
// What the native link benchmarks share: a fine clock, medians, the host
// programs at the far end (the pty sink, the virtual phone, orlix-flash) and
// the pseudo-terminal they present as a port path.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Seconds on the monotonic clock, with nanosecond resolution.
double Seconds();

double Percentile(double* values, uint32_t count, double fraction);  // sorts values
double Median(double* values, uint32_t count);                       // sorts values

void Figure(const char* name, double value);

// A stand-in Wine prefix in the work folder: the far end links its
// pseudo-terminal's slave there as dosdevices/wceusbsh0NN, and that link is the
// port path. Returns the prefix; empty when the folder cannot be made.
std::string PortPrefix(const std::string& work);
std::string PortPath(const std::string& prefix, int number);

// Starts a program with these arguments, standard input from /dev/null,
// standard error appended to logPath and standard output to outputFd, or to
// logPath as well when outputFd is -1. 0 when it does not start.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& logPath, int outputFd = -1);
// True once path exists, false after limitSeconds.
bool WaitForFile(const std::string& path, double limitSeconds);
// The program's exit code once it has ended; -1 after limitSeconds (it is then
// killed) or when it ended by a signal.
int WaitForExit(pid_t child, double limitSeconds);

std::string ReadText(const std::string& path);

// One "block" event of orlix-flash --json, with the time its line arrived.
struct BlockEvent {
  double at;
  double elapsedSeconds;
  double bytes;
  double bytesDone;
};
// Every block event read from fd until it ends (the program closed its output).
std::vector<BlockEvent> ReadBlockEvents(int fd);
