#pragma once
// The text of the result page, composed from the error log.
#include <cstddef>
#include <cstdint>

#include "engine/error_log.h"
#include "engine/text16.h"

constexpr uint32_t RESULT_TEXT_CAPACITY = 2048;  // units, NUL included

// The success message and the failure header as 8-bit text with CR LF, for
// front ends that write the report in a form of their own.
extern const char SUCCESS_MESSAGE[];
extern const char FAILURE_HEADER_TEXT[];

struct ResultText {
  const Utf16* text;  // what the page shows
  Utf16* owned;       // the buffer behind text, or null when text is a constant
};

// Returns memory that free() releases (malloc itself in the product), or null.
using TextAllocator = void* (*)(size_t bytes);

// Success message on an empty log; otherwise the failure header and the
// report in a buffer obtained from allocate; the out-of-memory text when that
// buffer cannot be had. The log keeps its records either way.
ResultText ComposeResultText(const ErrorLog& log, TextAllocator allocate);
void ReleaseResultText(ResultText& result);
