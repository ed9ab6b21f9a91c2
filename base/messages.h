// The engine's messages: the start and abort lines, and the report of a file that failed.
#pragma once

#include <string>

#include "base/error_code.h"
#include "base/text_sink.h"

namespace velomark {

extern const char kStartMessage[];
extern const char kAbortMessage[];

// The message of a reported code with `path` in it, whole however long the path; empty for the
// codes that are never reported.
std::string ErrorMessage(ERROR_CODE code, const char* path);

// The report of a failed file: the code's message, a line on where the old text is when only its
// backup is left or why a read-only file was left alone, then the abort message.
void ReportFailure(TextSink& output, ERROR_CODE code, const char* path);

}  // namespace velomark
