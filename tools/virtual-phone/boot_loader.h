#pragma once
// The phone's boot loader for one connection: answers "STR!", judges the
// layout block and every data block, writes what it accepts, and plays the
// injected faults.
#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tools/virtual-phone/link_io.h"
#include "tools/virtual-phone/output_folder.h"
#include "tools/virtual-phone/phone_link.h"
#include "tools/virtual-phone/phone_options.h"
#include "tools/virtual-phone/safe_names.h"
#include "tools/virtual-phone/session_report.h"

enum class SessionStart {
  ENDED,        // the session ran (to whatever end) or the run must stop
  NOT_STARTED,  // the connection ended or gave way before "STR!"
};

class BootLoader {
 public:
  // out may be null: data is then checked and dropped.
  BootLoader(PhoneLink& link, PhoneOptions& options, OutputFolder* out, Deadline connect,
             Deadline overall, SessionReport& report);
  BootLoader(const BootLoader&) = delete;
  BootLoader& operator=(const BootLoader&) = delete;
  ~BootLoader();

  SessionStart Run();

 private:
  bool AwaitStart(SessionStart& start);
  bool Answer(StepPoint here, const char (&marker)[4], const uint32_t* status);
  bool Delay(StepPoint here);
  // An injected hang-up or silence at this step; false when one ended the session.
  bool Interrupt(StepPoint here);
  // True when no fault but an injected status word applies at any of the steps,
  // so their answers may leave in one write.
  bool FaultFree(std::initializer_list<StepPoint> steps) const;
  bool Send(const uint8_t* bytes, size_t length, bool split, const std::string& what);
  bool InstallerQuiet(StepPoint here, const char (&marker)[4]);
  bool Expect(const char (&marker)[4], const std::string& what);
  bool ReadFromInstaller(uint8_t* buffer, size_t length, const std::string& what);
  bool ReceiveLayout();
  bool ReceivePartition(uint32_t index);
  // prompted: on entry, this block's "NXT!" already went out; on return, the
  // answer that follows this block ("NXT!" or "PFM!") went out with "EBK!".
  bool ReceiveBlock(PartitionReport& partition, int fd, uint32_t block, uint32_t length, bool last,
                    bool& prompted);
  // Takes "BLK!", the checksum word and length data bytes into block_,
  // checksumming and storing the data as it arrives.
  // storing: on entry, whether to write the data to fd; false after a failed
  // write. storedTo: how much of block_ is in the file.
  bool TakeBlock(const std::string& where, uint32_t length, int fd, off_t offset,
                 const std::string& file, uint32_t& computed, bool& storing, size_t& storedTo);
  // Writes block_ from byte from to byte to at its place in the file; false,
  // with writeError_ set, when that fails.
  bool Store(int fd, off_t offset, size_t from, size_t to, const std::string& file);
  // The file holds only accepted blocks: cuts off what was stored of this one.
  void DropBlock(int fd, off_t offset, const std::string& file);
  uint32_t StatusFor(StepPoint statusStep, uint32_t phoneStatus);
  bool IoFailed(IoStatus status, const std::string& waitingFor);
  void End(SessionResult result, const std::string& reason);
  void Log(const std::string& line);

  PhoneLink& link_;
  PhoneOptions& options_;
  OutputFolder* out_;
  Deadline connect_;
  Deadline overall_;
  SessionReport& report_;
  FileNamer namer_;
  uint8_t* block_ = nullptr;  // "BLK!", checksum and data of one block
  std::string writeError_;
};
