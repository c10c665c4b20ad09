#pragma once
// The list of failure records and the report shown at the end. One writer (the
// install worker) and, afterwards, one reader (the front end); the order
// between them is given by the front end's notifications.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/text16.h"

// Each text is the record's own copy.
struct ErrorRecord {
  std::string sourceFile;
  std::string description;  // may be empty
  int32_t line = 0;
  // What failed, in words for people: the step, the partition and block, the
  // system's own words; empty when the site gave none. The report of the
  // result page does not show it; logs and the command line do.
  std::string cause;
};

constexpr uint32_t ERROR_LOG_CAPACITY = 100;

// Zero-initialised: ErrorLog log{};
struct ErrorLog {
  ErrorRecord records[ERROR_LOG_CAPACITY];
  uint32_t count;
};

// Adds one record, or nothing once the log holds 100.
void LogFailure(ErrorLog& log, const char* sourceFile, int32_t line, const char* description);
// The same with the failure's cause beside its description.
void LogFailure(ErrorLog& log, const char* sourceFile, int32_t line, const char* description,
                const std::string& cause);

// The records newest first, as every report lists them; read-only.
class FailureChain {
 public:
  // Counts the records still to come: a pointer to before the first record,
  // as an end, would be undefined.
  class Iterator {
   public:
    Iterator(const ErrorRecord* records, uint32_t left) : records_(records), left_(left) {}
    const ErrorRecord& operator*() const { return records_[left_ - 1]; }
    const ErrorRecord* operator->() const { return &records_[left_ - 1]; }
    Iterator& operator++() {
      --left_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return left_ != other.left_; }

   private:
    const ErrorRecord* records_;
    uint32_t left_;
  };

  explicit FailureChain(const ErrorLog& log) : log_(log) {}
  uint32_t size() const { return log_.count; }
  // 0 is the newest record.
  const ErrorRecord& operator[](uint32_t i) const { return log_.records[log_.count - 1 - i]; }
  Iterator begin() const { return Iterator(log_.records, log_.count); }
  Iterator end() const { return Iterator(log_.records, 0); }

 private:
  const ErrorLog& log_;
};

// How a report shows the records.
enum class ReportForm {
  // The result page's: a description line and an information line each, CR
  // LF; a record without a description keeps its empty line.
  RESULT_PAGE,
  // The command line's, LF: the cause on a line of its own; a record without
  // a description is shown by its cause and its place.
  COMMAND_LINE,
};

// Every record newest first, each ended by an empty line.
std::string FailureReportText(const ErrorLog& log, ReportForm form);

// One line a record, newest first, for the installation's log:
// "DESCRIPTION (FILE LINE): CAUSE", the cause left out when there is none and
// "(no description)" for an empty one; each line printable and ended by LF.
std::string FailureRecordsText(const ErrorLog& log);

// "CAUSE: CAUSE: ...": the records' causes newest first, ending with the
// oldest record's description where that record has no cause; the newest
// description where no record has a cause; empty without records.
std::string FailureCause(const ErrorLog& log);

// The result page's report into destination (capacity units, the NUL
// included); the log keeps its records.
void FormatErrorReport(const ErrorLog& log, Utf16* destination, uint32_t capacity);

// Releases every record; the log is empty afterwards.
void ClearErrorLog(ErrorLog& log);

// Records a failure at the calling site.
#define LOG_FAILURE(log, description) LogFailure((log), __FILE__, __LINE__, (description))

// The same with its cause, an expression evaluated only when recording.
#define LOG_FAILURE_BECAUSE(log, description, cause) \
  LogFailure((log), __FILE__, __LINE__, (description), (cause))

// One protocol step: when it fails, records at this line and ends the calling
// function with false.
#define FAIL_UNLESS(log, step, description) \
  do {                                      \
    if (!(step)) {                          \
      LOG_FAILURE(log, description);        \
      return false;                         \
    }                                       \
  } while (0)

#define FAIL_UNLESS_BECAUSE(log, step, description, cause) \
  do {                                                     \
    if (!(step)) {                                         \
      LOG_FAILURE_BECAUSE(log, description, cause);        \
      return false;                                        \
    }                                                      \
  } while (0)
