/*
 * Gives each session result and partition verdict a fixed lower-case word, which report_text.cpp
 * prints. The returned strings are literals, so callers neither free them nor need to copy them.
 */
#include "tools/virtual-phone/session_report.h"

// The switch has no default, so compilers that check switches over enums can warn when a new
// result lacks a word.
const char* SessionResultName(SessionResult result) {
  switch (result) {
    case SessionResult::COMPLETED:
      return "completed";
    case SessionResult::REFUSED:
      return "refused";
    case SessionResult::PROTOCOL_ERROR:
      return "protocol-error";
    case SessionResult::TIMEOUT:
      return "timeout";
    case SessionResult::DISCONNECTED:
      return "disconnected";
    case SessionResult::SILENT:
      return "silent";
    case SessionResult::HUNG_UP:
      return "hung-up";
    case SessionResult::UNPLUGGED:
      return "unplugged";
    case SessionResult::INTERRUPTED:
      return "interrupted";
    case SessionResult::NO_CONNECTION:
      return "no-connection";
    case SessionResult::FAILED:
      return "failed";
  }
  // Reached only by a value that matches none of the cases, so the caller still gets a printable
  // string and not a null pointer.
  return "?";
}

const char* PartitionVerdictName(PartitionVerdict verdict) {
  switch (verdict) {
    case PartitionVerdict::NO_DATA:
      return "no-data";
    case PartitionVerdict::NOT_REACHED:
      return "not-reached";
    case PartitionVerdict::INCOMPLETE:
      return "incomplete";
    case PartitionVerdict::OK:
      return "ok";
    case PartitionVerdict::CHECKSUM_ERROR:
      return "checksum-error";
    case PartitionVerdict::REFUSED:
      return "refused";
    case PartitionVerdict::WRITE_FAILED:
      return "write-failed";
  }
  return "?";
}
