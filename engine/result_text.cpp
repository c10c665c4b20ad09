/*
 * Turns the error log into the words of the result page: a constant for success or for a failed
 * allocation, otherwise a buffer holding header and report.
 */
#include "engine/result_text.h"

#include <cstdlib>

#include "engine/error_log.h"

// The installer's own words, kept as it has always shown them, the
// out-of-memory text and the header's wording included.
#define SUCCESS_WORDS "Congratulations! Installation successfully completed."
#define FAILURE_HEADER_WORDS "Error happen\r\nRead below for more information\r\n\r\n"
const char SUCCESS_MESSAGE[] = SUCCESS_WORDS;
const char FAILURE_HEADER_TEXT[] = FAILURE_HEADER_WORDS;

namespace {

const Utf16 SUCCESS_TEXT[] = u"" SUCCESS_WORDS;
const Utf16 OUT_OF_MEMORY_TEXT[] = u"no memory ffuuuu :(";
const Utf16 FAILURE_HEADER[] = u"" FAILURE_HEADER_WORDS;
// Less one for the NUL, which would otherwise end the text before the report.
constexpr uint32_t FAILURE_HEADER_UNITS = sizeof(FAILURE_HEADER) / sizeof(Utf16) - 1;
static_assert(FAILURE_HEADER_UNITS == 49, "the header takes 49 units of the buffer");

}  // namespace

ResultText ComposeResultText(const ErrorLog& log, TextAllocator allocate) {
  if (log.count == 0) return ResultText{SUCCESS_TEXT, nullptr};
  Utf16* buffer = static_cast<Utf16*>(allocate(RESULT_TEXT_CAPACITY * sizeof(Utf16)));
  if (buffer == nullptr) return ResultText{OUT_OF_MEMORY_TEXT, nullptr};
  for (uint32_t i = 0; i < FAILURE_HEADER_UNITS; ++i) buffer[i] = FAILURE_HEADER[i];
  // The report gets the 2048 - 49 = 1999 units behind the header.
  FormatErrorReport(log, buffer + FAILURE_HEADER_UNITS,
                    RESULT_TEXT_CAPACITY - FAILURE_HEADER_UNITS);
  return ResultText{buffer, buffer};
}

void ReleaseResultText(ResultText& result) {
  // owned is null for the constant texts, and free(nullptr) does nothing, so every result can be
  // released alike; the reset below makes a second release harmless.
  free(result.owned);
  result = ResultText{nullptr, nullptr};
}
