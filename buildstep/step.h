// The engine's entry below DoStep: one build step over a plain list of files, for the IDE's
// component and for the velomark command alike.
#pragma once

#include <cwctype>
#include <optional>
#include <string_view>
#include <type_traits>
#include <string>
#include <vector>

#include "platform/error_code.h"
#include "numbering/id_pools.h"
#include "numbering/process_file.h"
#include "numbering/text_sink.h"

namespace velomark {

enum class FileRole { kHeader, kSource };

struct StepFile {
  std::string path;                   // narrow, as the messages name it
  FileRole role = FileRole::kHeader;
  std::optional<std::string> object;  // the object the build makes from a source, when known
  bool usable = true;                 // false: a path kept only to be named when it fails to open
  // The engine's name is the file's own, whatever its length: the command's own numbering opens
  // it, and needs a backup name that fits only for a file it rewrites.
  bool exact = true;
};

// Where a step's messages go, and whether it is to stop.
class StepObserver : public TextSink {
 public:
  // Asked before each file: true ends the step there, between files, with no report.
  virtual bool StopRequested() { return false; }

 protected:
  ~StepObserver() = default;
};

// Header names that begin with these, in any case, belong to the trace library itself and are
// never numbered. `Char` is wchar_t for the host's names, char for a file system's.
template <class Char>
bool IsTraceLibraryName(std::basic_string_view<Char> name) {
  for (std::string_view prefix : {std::string_view("quillwatchsupport"), std::string_view("vexhook")}) {
    if (name.size() < prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < prefix.size(); ++i) {
      const auto c = static_cast<std::wint_t>(static_cast<std::make_unsigned_t<Char>>(name[i]));
      same = std::towlower(c) == static_cast<std::wint_t>(prefix[i]);
    }
    if (same) return true;
  }
  return false;
}

extern const char kStartMessage[];
extern const char kAbortMessage[];

// The message of a reported code with `path` in it, whole however long the path; empty for the
// codes that are never reported.
std::string ErrorMessage(ERROR_CODE code, const char* path);

// The report of a failed file: the code's message, a line on where the old text is when only its
// backup is left or why a read-only file was left alone, then the abort message.
void ReportFailure(TextSink& output, ERROR_CODE code, const char* path);

// The IDE's numbering, in the order of `files` (the host's walk order): every header, and every
// source that is newer than its object or whose object cannot be used, is numbered afresh; the
// other sources' objects have their IDs reserved first. The pools must be filled. Stops at the
// first failure, reports it and returns false; false too when the observer asked it to stop.
// Each replacement is recorded in `journal` when one is given (the command's; the IDE keeps none).
bool RunIdeStep(const std::vector<StepFile>& files, IdPools& pools, StepObserver& observer,
                ReplacementJournal* journal = nullptr);

}  // namespace velomark
