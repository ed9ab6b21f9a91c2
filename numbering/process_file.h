// Numbering one file in place: scan, copy with fresh IDs into a temporary file, keep a ".bak".
#pragma once

#include <functional>
#include <vector>

#include "numbering/id_pools.h"
#include "base/text_sink.h"
#include "platform/file.h"

namespace velomark {

// Assembly when the text after the last "." of the whole path is "asm" or "s", in any case.
bool IsAssemblyPath(const char* path);

// Where the command records each replacement before its temporary file exists, so that a run
// killed part way can be healed; the IDE's step keeps none. Record throws ERR_BACKUP when the
// record cannot be written.
class ReplacementJournal {
 public:
  // Written before the temporary file is made (a kill leaves it); on disk once FlushRecords has
  // returned true, which comes before the first move of a file that a record names.
  virtual void Record(const char* source, const char* temp) = 0;
  virtual bool FlushRecords() = 0;
  // Once the copy has taken the source's place: from then on a source that is gone is not the
  // replacement's doing.
  virtual void Replaced(const char* source) = 0;

 protected:
  ~ReplacementJournal() = default;
};

// Throws an ERROR_CODE; on every failure the file is as it was and no temporary file is left.
// The replacement is recorded in `journal` when one is given.
void ProcessFile(const char* path, IdPools& pools, TextSink& output, ReplacementJournal* journal = nullptr);

// Gives `path` a new text: makes a temporary file beside it, writes "Assigning unique IDs ...",
// lets `writeCopy` write the whole new text into it, closes `source` (the caller's open handle
// on `path`, if any), keeps the old text as "path.bak" and moves the copy into place.
// `scanned` is what GetFileInfo or GetPathInfo told of `path` when the caller opened it to read
// the text that the copy is made from. Throws an ERROR_CODE; on every failure before the first
// move the file is as it was and no temporary file is left:
// - ERR_BACKUP, before any temporary file is made, when `scanned` is read-only or the backup
//   name would not fit a path buffer; later when the copy cannot be made or the moves fail;
// - ERR_WRITE when the copy cannot be completed, or when the file's size or last-write time is
//   no longer that of `scanned` (saved again since: it keeps that text).
// `journal`, when given, records the temporary file's name before the file exists.
void ReplaceWithBackup(const char* path, const FileInfo& scanned, ScopedFile& source, TextSink& output,
                       const std::function<void(FileHandle out)>& writeCopy, ReplacementJournal* journal = nullptr);

// ReplaceWithBackup in steps, so that a run over many files can make all its copies, flush them
// together and then move each into place: the checks, the temporary file, "Assigning unique IDs
// ...", the copy and its permissions (throwing as ReplaceWithBackup does); then Flush, which puts
// the copy on disk and closes it; then MoveIntoPlace. A copy not moved into place is removed
// when this goes.
class PendingCopy {
 public:
  PendingCopy(const char* path, const FileInfo& scanned, TextSink& output,
              const std::function<void(FileHandle out)>& writeCopy, ReplacementJournal* journal);
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;

  // False when the copy may not have reached the disk: it must not replace the source. With
  // `onDisk`, where the caller has flushed it already (FlushTogether), it is only closed.
  bool Flush(bool onDisk = false);
  FileHandle file() const { return copy_.get(); }
  // "Backing up ...", then the source to its backup and the copy to the source's name. Throws
  // ERR_WRITE when the source was saved again since its scan, ERR_BACKUP when the moves fail.
  void MoveIntoPlace(TextSink& output);

 private:
  // Deletes the temporary file unless it has taken the source's place, also when the copy
  // cannot be made.
  struct Temp {
    std::vector<char> name = std::vector<char>(Files().MaxPath());
    bool made = false;
    ~Temp();
  };
  const char* path_;
  FileInfo scanned_;
  ReplacementJournal* journal_;
  Temp temp_;
  ScopedFile copy_;  // closed before the temporary file goes
};

}  // namespace velomark
