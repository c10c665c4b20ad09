#pragma once
// Stand-ins for what an install session needs from outside, for tests that
// drive the engine in process: a front end that records what it is told, a
// clock that the test sets, a boot tool that records its words, and a
// transport source that hands out one scripted transport.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/boot_tool.h"
#include "engine/clock.h"
#include "engine/front_end.h"
#include "engine/transport.h"

class RecordingFrontEnd final : public FrontEnd {
 public:
  void LayoutLoaded(bool success) override { Note(std::string("layout ") + Flag(success)); }
  void Connected(bool success) override { Note(std::string("connected ") + Flag(success)); }
  void Finished(bool success) override { Note(std::string("finished ") + Flag(success)); }
  bool WaitForConnectStage() override {
    Note("wait connect");
    return connectStageKnown;
  }
  bool WaitForProgressStage() override {
    Note("wait progress");
    return progressStageKnown;
  }
  bool Cancelled() override { return cancelAfterBlocks == 0 || cancelled.load(); }
  void TransportOpened(uint32_t tries, const std::string& device) override {
    openedAtTry = tries;
    openedDevice = device;
  }
  void BlockSent(const BlockProgress& progress) override {
    blocks.push_back(progress);
    if (cancelAfterBlocks > 0 && --cancelAfterBlocks == 0) cancelled = true;
  }
  void PartitionSent(uint32_t partition) override { partitions.push_back(partition); }

  // The three reports and the two waits, in order.
  std::vector<std::string> events;
  std::vector<BlockProgress> blocks;
  std::vector<uint32_t> partitions;
  uint32_t openedAtTry = 0;
  std::string openedDevice;
  bool connectStageKnown = true;
  bool progressStageKnown = true;
  std::atomic<bool> cancelled{false};
  // Cancelled from the moment this many blocks were reported; -1: never.
  int cancelAfterBlocks = -1;

 private:
  static const char* Flag(bool success) { return success ? "1" : "0"; }
  void Note(const std::string& event) { events.push_back(event); }
};

// NowMs returns now and then moves it on by step; pauses are recorded and
// last at most 1 ms of real time.
class ScriptedClock final : public Clock {
 public:
  uint32_t NowMs() override {
    const uint32_t value = now;
    now += step;
    return value;
  }
  void Sleep(uint32_t milliseconds) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (milliseconds > 1) pauses.push_back(milliseconds);
    }
    if (sleepsMoveTime) now += milliseconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds > 0 ? 1 : 0));
  }
  std::vector<uint32_t> Pauses() {
    std::lock_guard<std::mutex> hold(lock_);
    return pauses;
  }

  uint32_t now = 5000;
  uint32_t step = 1000;
  bool sleepsMoveTime = false;  // a pause moves now on by its length

 private:
  std::mutex lock_;
  std::vector<uint32_t> pauses;
};

class RecordingBootTool final : public BootTool {
 public:
  bool Run(BootToolCommand command) override {
    commands.push_back(command);
    return commands.size() != failingRun;
  }
  std::string LastRunText() override {
    return "recorded run " + std::to_string(commands.size()) +
           (commands.size() == failingRun ? " failed" : "");
  }
  std::vector<BootToolCommand> commands;
  size_t failingRun = 0;  // number (from 1) of the run that cannot start; 0 for none
};

class OneTransportSource final : public TransportSource {
 public:
  explicit OneTransportSource(Transport* transport) : transport_(transport) {}
  Transport* CreateTransport() override {
    ++creations;
    if (onCreate) onCreate();
    return transport_;
  }
  void LimitNextOpen(uint32_t limitMs) override { limits.push_back(limitMs); }
  // The failures in turn, then the last one again; none: no words.
  OpenFailure LastOpenFailure() override {
    if (failures.empty()) return OpenFailure{};
    const OpenFailure failure = failures[next_ < failures.size() ? next_ : failures.size() - 1];
    ++next_;
    return failure;
  }
  std::string OpenedDevice() override { return "scripted phone"; }
  int creations = 0;
  std::function<void()> onCreate;
  std::vector<uint32_t> limits;  // of each try, when the wait has a time limit
  std::vector<OpenFailure> failures;

 private:
  Transport* transport_;
  size_t next_ = 0;
};
