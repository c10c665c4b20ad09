#include "tools/virtual-phone/session_report.h"

const char* SessionResultName(SessionResult result) {
  switch (result) {
    case SessionResult::Completed:
      return "completed";
    case SessionResult::Refused:
      return "refused";
    case SessionResult::ProtocolError:
      return "protocol-error";
    case SessionResult::Timeout:
      return "timeout";
    case SessionResult::Disconnected:
      return "disconnected";
    case SessionResult::Silent:
      return "silent";
    case SessionResult::HungUp:
      return "hung-up";
    case SessionResult::Interrupted:
      return "interrupted";
    case SessionResult::NoConnection:
      return "no-connection";
    case SessionResult::Failed:
      return "failed";
  }
  return "?";
}

const char* PartitionVerdictName(PartitionVerdict verdict) {
  switch (verdict) {
    case PartitionVerdict::NoData:
      return "no-data";
    case PartitionVerdict::NotReached:
      return "not-reached";
    case PartitionVerdict::Incomplete:
      return "incomplete";
    case PartitionVerdict::Ok:
      return "ok";
    case PartitionVerdict::ChecksumError:
      return "checksum-error";
    case PartitionVerdict::Refused:
      return "refused";
    case PartitionVerdict::WriteFailed:
      return "write-failed";
  }
  return "?";
}
