// Numbers one file in place: the copy is made beside it and only a complete copy takes its place.
#include "numbering/process_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "numbering/rewriter.h"
#include "numbering/scanner.h"
#include "base/error_code.h"
#include "platform/file.h"
#include "platform/path.h"

namespace velomark {

bool IsAssemblyPath(const char* path) {
  const char* extension = Extension(path);
  return extension && (EqualsNoCase(extension, "asm") || EqualsNoCase(extension, "s"));
}

namespace {

void WriteFormatted(TextSink& output, const char* format, const char* a, const char* b = nullptr) {
  // Paths may be longer than any buffer of a fixed size, and are never cut.
  std::vector<char> message(std::strlen(format) + std::strlen(a) + (b ? std::strlen(b) : 0) + 1);
  std::snprintf(message.data(), message.size(), format, a, b);
  output.WriteOutput(message.data());
}

// A move that reports failure may have been carried out all the same; then the file that now has
// the backup name is the one that was read, and it goes back to its own name.
void PutBackIfMoved(const char* path, const char* backup, const FileInfo& scanned) {
  FileInfo info;
  if (Files().GetPathInfo(path, &info) || !Files().GetPathInfo(backup, &info)) return;
  if (SameFileState(info, scanned)) Files().Move(backup, path);
}

}  // namespace

void ProcessFile(const char* path, IdPools& pools, TextSink& output, ReplacementJournal* journal) {
  StatementList statements;
  const bool isAssembly = IsAssemblyPath(path);
  ScopedFile source(Files().OpenForRead(path, true));
  if (!source.is_open()) throw ERR_OPEN;
  FileInfo scanned;
  if (!Files().GetFileInfo(source.get(), &scanned) || scanned.size >= kMaxSourceSize) throw ERR_OPEN;

  std::uint64_t read = 0;
  bool found =
      isAssembly ? ScanAsmSource(source.get(), statements, &read) : ScanCSource(source.get(), statements, &read);
  // A text that changed its length while it was read may hold statements that were not seen.
  if (read != scanned.size) throw ERR_WRITE;
  if (!found) return;

  WriteFormatted(output, "Found __TRACE or __LOG statements in %s.\n", path);
  ReplaceWithBackup(
      path, scanned, source, output,
      [&](FileHandle out) { AssignIds(out, source.get(), scanned.size, statements, isAssembly, pools); }, journal);
}

void ReplaceWithBackup(const char* path, const FileInfo& scanned, ScopedFile& source, TextSink& output,
                       const std::function<void(FileHandle out)>& writeCopy, ReplacementJournal* journal) {
  PendingCopy copy(path, scanned, output, writeCopy, journal);
  const bool flushed = copy.Flush();
  source.Close();
  if (!flushed) throw ERR_WRITE;
  if (journal && !journal->FlushRecords()) throw ERR_BACKUP;
  copy.MoveIntoPlace(output);
}

PendingCopy::PendingCopy(const char* path, const FileInfo& scanned, TextSink& output,
                         const std::function<void(FileHandle out)>& writeCopy, ReplacementJournal* journal)
    : path_(path), scanned_(scanned), journal_(journal) {
  // The backup name must fit a path buffer.
  if (std::strlen(path) + sizeof ".bak" > Files().MaxPath()) throw ERR_BACKUP;
  // A file that its owner may not write is meant to stay as it is, though root could replace it.
  if (scanned.readOnly) throw ERR_BACKUP;

  const char* separator = LastSeparator(path);
  std::size_t dirLength = separator ? static_cast<std::size_t>(separator - path) + 1 : 0;
  std::memcpy(temp_.name.data(), path, dirLength);
  temp_.name[dirLength] = '\0';
  struct Announce final : TempNameSink {
    const char* source;
    ReplacementJournal* journal;
    void WillCreate(const char* name) override { journal->Record(source, name); }
  } announce;
  announce.source = path;
  announce.journal = journal;
  copy_.reset(Files().CreateTempFile(temp_.name.data(), "mexp", journal ? &announce : nullptr));
  if (!copy_.is_open()) throw ERR_BACKUP;
  temp_.made = true;

  output.WriteOutput("Assigning unique IDs to the __TRACE and __LOG statements.\n");
  writeCopy(copy_.get());
  if (!Files().CopyPermissions(path, copy_.get())) throw ERR_BACKUP;
}

PendingCopy::Temp::~Temp() {
  if (made) Files().Delete(name.data());
}

bool PendingCopy::Flush(bool onDisk) {
  const bool flushed = onDisk || Files().Flush(copy_.get());
  const bool closed = Files().Close(copy_.release());
  return flushed && closed;
}

void PendingCopy::MoveIntoPlace(TextSink& output) {
  const std::string backupName = std::string(path_) + ".bak";
  const char* backup = backupName.c_str();
  WriteFormatted(output, "Backing up %s to %s.\n", path_, backup);

  // Saved again since it was read (by an editor, say): the copy of the old text must not win.
  FileInfo now;
  if (!Files().GetPathInfo(path_, &now) || !SameFileState(now, scanned_)) throw ERR_WRITE;
  if (!Files().MoveReplacing(path_, backup)) {
    PutBackIfMoved(path_, backup, scanned_);
    throw ERR_BACKUP;
  }
  if (!Files().Move(temp_.name.data(), path_)) {
    // The source must not be left under its backup name alone.
    Files().Move(backup, path_);
    throw ERR_BACKUP;
  }
  temp_.made = false;
  if (journal_) journal_->Replaced(path_);
}

}  // namespace velomark
