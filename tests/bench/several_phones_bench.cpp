// orlix-flash with N virtual phones at once, natively, each on its own
// pseudo-terminal: N = 1, 2, 4 and 8 in every round, the rounds taking turns
// so that a change of load touches every N alike. Given a pace, every phone
// waits that many seconds before taking each block, as a phone behind a USB
// serial link does, and N = 1, 8, 16 and 32: the host must not be what slows
// them.
//
//   several_phones_bench FLASH_PROGRAM PHONE_PROGRAM PACKAGE_FOLDER WORK_FOLDER [ROUNDS [PACE]]
//
// The aggregate rate of a run is every phone's data over its data phase: from
// the earliest first block's start (its event's arrival less its elapsedMs) to
// the last block event's arrival, whichever phone they belong to. It is set
// against N times the one-phone rate of the same round. The memory is
// orlix-flash's peak resident set, and per phone what each phone beyond the
// first adds to it. Medians over the rounds; one "figure NAME VALUE" line per
// figure after the table.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/bench/native_bench_support.h"

namespace {

constexpr double READY_LIMIT_SECONDS = 20;
const std::vector<int> PHONE_COUNTS = {1, 2, 4, 8};
const std::vector<int> PACED_PHONE_COUNTS = {1, 8, 16, 32};
constexpr int MOST_PHONES = 32;

struct RunFigures {
  double bytes = 0;
  double dataSeconds = 0;
  double peakMegabytes = 0;
  // Processor time over the data phase, in cores: orlix-flash's own and
  // every virtual phone's together.
  double flashCores = 0;
  double phoneCores = 0;
  double Rate() const { return dataSeconds > 0 ? bytes / dataSeconds : 0; }
};

double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The program's end with its own resources; false when it failed or did not
// end within limitSeconds (it is then killed).
bool WaitWithUsage(pid_t child, double limitSeconds, rusage& usage) {
  const double until = Seconds() + limitSeconds;
  for (;;) {
    int status = 0;
    const pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    if (Seconds() > until) {
      kill(child, SIGKILL);
      wait4(child, &status, 0, &usage);
      return false;
    }
    usleep(2000);
  }
}

bool FlashPhones(const std::string& flash, const std::string& phone, const std::string& package,
                 const std::string& work, int count, const std::string& pace, RunFigures& figures) {
  const std::string prefix = PortPrefix(work);
  if (prefix.empty()) {
    std::fprintf(stderr, "several_phones_bench: no port folder in %s\n", work.c_str());
    return false;
  }
  rusage childrenBefore = {};
  getrusage(RUSAGE_CHILDREN, &childrenBefore);
  std::vector<pid_t> phones;
  std::vector<std::string> arguments = {"--yes", "--json"};
  for (int n = 0; n < count; ++n) {
    const std::string name = work + "/phone-" + std::to_string(n);
    unlink((name + ".ready").c_str());
    std::vector<std::string> options = {
        "--serial",     std::to_string(n), "--prefix",  prefix, "--summary", name + "-summary.json",
        "--ready-file", name + ".ready",   "--timeout", "900"};
    if (!pace.empty()) options.insert(options.end(), {"--delay", "ebk=" + pace});
    phones.push_back(StartProgram(phone, options, name + ".log"));
    if (phones.back() == 0 || !WaitForFile(name + ".ready", READY_LIMIT_SECONDS)) {
      std::fprintf(stderr, "several_phones_bench: virtual phone %d did not start\n", n);
      return false;
    }
    arguments.insert(arguments.end(), {"--port", PortPath(prefix, n)});
  }
  arguments.push_back(package);
  int events[2];
  if (pipe(events) != 0) return false;
  const pid_t run = StartProgram(flash, arguments, work + "/flash.log", events[1]);
  close(events[1]);
  if (run == 0) return false;
  double first = 0;
  double last = 0;
  double bytes = 0;
  for (const BlockEvent& block : ReadBlockEvents(events[0])) {
    const double start = block.at - block.elapsedSeconds;
    if (first == 0 || start < first) first = start;
    last = block.at;
    bytes += block.bytes;
  }
  close(events[0]);
  rusage usage = {};
  const bool flashed = WaitWithUsage(run, 900, usage);
  bool completed = flashed;
  for (int n = 0; n < count; ++n) {
    const std::string summary = work + "/phone-" + std::to_string(n) + "-summary.json";
    completed = WaitForExit(phones[n], 60) == 0 &&
                ReadText(summary).find("\"result\":\"completed\"") != std::string::npos &&
                completed;
  }
  if (!completed) {
    std::fprintf(stderr, "several_phones_bench: %d phones were not all flashed (see %s)\n", count,
                 (work + "/flash.log").c_str());
    return false;
  }
  figures.bytes = bytes;
  figures.dataSeconds = last - first;
  figures.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
  rusage childrenAfter = {};
  getrusage(RUSAGE_CHILDREN, &childrenAfter);
  const double flashSeconds = CpuSeconds(usage);
  const double allSeconds = CpuSeconds(childrenAfter) - CpuSeconds(childrenBefore);
  if (figures.dataSeconds > 0) {
    figures.flashCores = flashSeconds / figures.dataSeconds;
    figures.phoneCores = (allSeconds - flashSeconds) / figures.dataSeconds;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) {
    std::fprintf(stderr,
                 "usage: several_phones_bench FLASH_PROGRAM PHONE_PROGRAM PACKAGE_FOLDER "
                 "WORK_FOLDER [ROUNDS [PACE]]\n");
    return 2;
  }
  const int rounds = argc >= 6 ? std::atoi(argv[5]) : 3;
  const std::string pace = argc == 7 ? argv[6] : "";
  const std::vector<int>& counts = pace.empty() ? PHONE_COUNTS : PACED_PHONE_COUNTS;
  mkdir(argv[4], 0755);
  std::vector<std::vector<double>> rates(MOST_PHONES + 1), ratios(MOST_PHONES + 1),
      peaks(MOST_PHONES + 1), perPhone(MOST_PHONES + 1), flashCores(MOST_PHONES + 1),
      phoneCores(MOST_PHONES + 1);
  for (int round = 0; round < rounds; ++round) {
    double single = 0;
    double singlePeak = 0;
    for (int count : counts) {
      RunFigures figures;
      if (!FlashPhones(argv[1], argv[2], argv[3], argv[4], count, pace, figures)) return 1;
      if (count == 1) {
        single = figures.Rate();
        singlePeak = figures.peakMegabytes;
      }
      rates[count].push_back(figures.Rate());
      ratios[count].push_back(figures.Rate() / (count * single));
      peaks[count].push_back(figures.peakMegabytes);
      flashCores[count].push_back(figures.flashCores);
      phoneCores[count].push_back(figures.phoneCores);
      perPhone[count].push_back(count == 1 ? figures.peakMegabytes
                                           : (figures.peakMegabytes - singlePeak) / (count - 1));
    }
  }
  if (pace.empty()) {
    std::printf("orlix-flash with N phones at once, medians of %d rounds\n", rounds);
  } else {
    std::printf(
        "orlix-flash with N phones at once, each taking a block %s s after it came, "
        "medians of %d rounds\n",
        pace.c_str(), rounds);
  }
  std::printf("%3s %14s %16s %8s %14s %18s %11s %12s\n", "N", "aggregate MB/s", "N x one phone",
              "ratio", "peak RSS MB", "MB per more phone", "host cores", "phone cores");
  const double one = Median(rates[1].data(), static_cast<uint32_t>(rates[1].size()));
  std::vector<std::pair<std::string, double>> figures;
  for (int count : counts) {
    const auto rounds32 = static_cast<uint32_t>(rates[count].size());
    const double rate = Median(rates[count].data(), rounds32);
    const double ratio = Median(ratios[count].data(), rounds32);
    const double peak = Median(peaks[count].data(), rounds32);
    const double added = Median(perPhone[count].data(), rounds32);
    const double host = Median(flashCores[count].data(), rounds32);
    const double phones = Median(phoneCores[count].data(), rounds32);
    std::printf("%3d %14.1f %16.1f %8.2f %14.1f %18.2f %11.2f %12.2f\n", count, rate / 1e6,
                count * one / 1e6, ratio, peak, added, host, phones);
    const std::string n = (pace.empty() ? "phones_" : "paced_phones_") + std::to_string(count);
    figures.push_back({n + "_aggregate_bytes_per_second", rate});
    figures.push_back({n + "_ratio_to_linear", ratio});
    figures.push_back({n + "_peak_rss_megabytes", peak});
    figures.push_back({n + "_megabytes_per_added_phone", added});
    figures.push_back({n + "_host_cores", host});
    figures.push_back({n + "_phone_cores", phones});
  }
  for (const auto& figure : figures) Figure(figure.first.c_str(), figure.second);
  return 0;
}
