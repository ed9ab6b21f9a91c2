// The engine's list of files and where its messages go: what the IDE's step and the command's
// own numbering are both handed.
#pragma once

#include <cwctype>
#include <optional>
#include <string_view>
#include <type_traits>
#include <string>

#include "base/text_sink.h"

namespace velomark {

enum class FileRole { kHeader, kSource };

struct StepFile {
  std::string path;  // narrow, as the messages name it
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
  // Told of each source whose object's IDs the IDE's numbering does not take, the object missing,
  // older, damaged or unreadable: the source is numbered afresh all the same. The IDE says nothing.
  virtual void ObjectNotTaken(const StepFile&) {}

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

}  // namespace velomark
