// The engine's messages, the same for the IDE's step and the command's own numbering.
#include "base/messages.h"

#include <cstdio>

#include "base/statement_kind.h"
#include "platform/file.h"

namespace velomark {

const char kStartMessage[] = "Trace is enabled; scanning project files for __TRACE and __LOG statements.\n";
const char kAbortMessage[] =
    "Aborting the scanning of project files for __TRACE and __LOG statements.  The project build will most likely "
    "fail.\n";

namespace {

const char* MessageFormat(ERROR_CODE code) {
  switch (code) {
    case ERR_SYNTAX:
      return "An error occurred while scanning %s.  It appears to have a syntax error in a __TRACE or __LOG "
             "statement.\n";
    case ERR_WRITE: return "An error occurred while trying to copy %s.\n";
    case ERR_OPEN: return "The file %s could not be opened for scanning.\n";
    case ERR_BACKUP: return "A backup copy of %s could not be created.\n";
    case ERR_TRACE_LIMIT:
      return "Exceeded the maximum allowable number of __TRACE statements in %s.  The number of statements is "
             "limited to %d for the entire project.\n";
    case ERR_LOG_LIMIT:
      return "Exceeded the maximum allowable number of __LOG statements in %s.  The number of statements is "
             "limited to %d for the entire project.\n";
    default: return nullptr;
  }
}

// Where the old text is when only its backup is left, or why the file was left alone.
void ReportBackupState(TextSink& output, const char* path) {
  const std::string backup = std::string(path) + ".bak";
  FileInfo info;
  if (Files().GetPathInfo(path, &info)) {
    if (info.readOnly) output.WriteOutput((std::string(path) + " is read-only, so it was left as it is.\n").c_str());
    return;
  }
  if (Files().GetPathInfo(backup.c_str(), &info))
    output.WriteOutput(("The previous text of " + std::string(path) + " is in " + backup + ".\n").c_str());
}

}  // namespace

std::string ErrorMessage(ERROR_CODE code, const char* path) {
  const char* format = MessageFormat(code);
  if (!format) return {};
  // The limits' messages name how many IDs there are; the others pass over the count.
  const int count = RangeOf(code == ERR_TRACE_LIMIT ? SK_TRACE : SK_LOG).Count();
  int n = std::snprintf(nullptr, 0, format, path, count);
  if (n < 0) return {};
  std::string message(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(message.data(), message.size(), format, path, count);
  message.pop_back();
  return message;
}

void ReportFailure(TextSink& output, ERROR_CODE code, const char* path) {
  std::string message = ErrorMessage(code, path);
  if (!message.empty()) output.WriteOutput(message.c_str());
  if (code == ERR_BACKUP) ReportBackupState(output, path);
  output.WriteOutput(kAbortMessage);
}

}  // namespace velomark
