/*
 * Runs the virtual phone program as a child process and follows it through files in a scratch
 * folder. Start spawns it with its output sent to a log, then polls until the ready file appears
 * or the child ends; Wait collects the exit code, after which the summary can be read. A positive
 * pid_ means a child not yet reaped, and it is set back to -1 on reaping so that no signal reaches
 * a reused process number.
 */
#include "tests/virtual-phone/phone_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Guards against a hung phone; a correct run ends long before.
constexpr auto PHONE_LIMIT = std::chrono::seconds(60);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& logPath) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(log, 1);
  dup2(log, 2);
  std::vector<char*> argv;
  static char program[] = VIRTUAL_PHONE_PATH;
  argv.push_back(program);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program, argv.data());
  // Reached only when execv fails. _exit leaves out the exit handlers and buffered output copied
  // from the test process by fork.
  _exit(127);
}

int Reap(pid_t pid) {
  auto limit = std::chrono::steady_clock::now() + PHONE_LIMIT;
  int status = 0;
  // Polls because waitpid has no time limit. A phone that outlives the limit is killed and still
  // waited for, so no zombie stays behind.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the X characters in place, so pattern holds the real path
  // afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "phone-test-XXXXXX").string();
  path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

PhoneProcess::~PhoneProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool PhoneProcess::Start(const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--ready-file", dir_ / "ready", "--summary", dir_ / "summary.json"});
  pid_ = Spawn(all, dir_ / "phone.log");
  if (pid_ < 0) return false;
  auto limit = std::chrono::steady_clock::now() + PHONE_LIMIT;
  while (std::chrono::steady_clock::now() < limit) {
    std::ifstream ready(dir_ / "ready");
    if (ready) {
      std::string field;
      while (ready >> field) ready_.push_back(field);
      return true;
    }
    // A phone that refuses its arguments never writes the ready file; noticing its end here avoids
    // waiting out the full limit.
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int PhoneProcess::Port() const {
  return ready_.size() == 3 && ready_[0] == "tcp" ? std::atoi(ready_[2].c_str()) : -1;
}

int PhoneProcess::Wait() {
  if (pid_ > 0) {
    exitCode_ = Reap(pid_);
    pid_ = -1;
  }
  return exitCode_;
}

std::string PhoneProcess::Log() const { return ReadFile(dir_ / "phone.log"); }

void PhoneProcess::Signal(int signal) const {
  if (pid_ > 0) kill(pid_, signal);
}

bool PhoneProcess::Summary(nlohmann::ordered_json& summary) const {
  summary = nlohmann::ordered_json::parse(ReadFile(dir_ / "summary.json"), nullptr, false);
  return !summary.is_discarded();
}

int RunPhone(const ScratchDir& dir, const std::vector<std::string>& args, std::string& log) {
  pid_t pid = Spawn(args, dir / "phone.log");
  int code = pid > 0 ? Reap(pid) : -1;
  log = ReadFile(dir / "phone.log");
  return code;
}
