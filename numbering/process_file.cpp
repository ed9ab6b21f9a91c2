// Numbers one file in place: the copy is made beside it and only a complete copy takes its place.
#include "numbering/process_file.h"

#include <cstdio>
#include <cstring>

#include "numbering/rewriter.h"
#include "numbering/scanner.h"
#include "platform/error_code.h"
#include "platform/file.h"
#include "platform/path.h"

namespace velomark {
namespace {

bool IsAssemblyPath(const char* path) {
  const char* extension = Extension(path);
  return extension && (EqualsNoCase(extension, "asm") || EqualsNoCase(extension, "s"));
}

// Deletes the temporary file unless it has taken the source's place.
struct TempFile {
  char name[kMaxPath] = {};
  bool made = false;
  ~TempFile() {
    if (made) Files().Delete(name);
  }
};

void WriteFormatted(TextSink& output, const char* format, const char* a, const char* b = nullptr) {
  char message[kMessageSize];
  std::snprintf(message, sizeof message, format, a, b);
  output.WriteOutput(message);
}

}  // namespace

void ProcessFile(const char* path, IdPools& pools, TextSink& output) {
  // The backup name must fit a path buffer too.
  if (std::strlen(path) > kMaxPath - 5) throw ERR_OPEN;

  StatementList statements;
  const bool isAssembly = IsAssemblyPath(path);
  ScopedFile source(Files().OpenForRead(path, true));
  if (!source.is_open()) throw ERR_OPEN;

  bool found = isAssembly ? ScanAsmSource(source.get(), statements) : ScanCSource(source.get(), statements);
  if (!found) return;

  WriteFormatted(output, "Found __TRACE or __LOG statements in %s.\n", path);
  ReplaceWithBackup(path, source, output,
                    [&](FileHandle out) { AssignIds(out, source.get(), statements, isAssembly, pools); });
}

void ReplaceWithBackup(const char* path, ScopedFile& source, TextSink& output,
                       const std::function<void(FileHandle out)>& writeCopy) {
  TempFile temp;
  ScopedFile copy;
  const char* separator = LastSeparator(path);
  std::size_t dirLength = separator ? static_cast<std::size_t>(separator - path) + 1 : 0;
  std::memcpy(temp.name, path, dirLength);
  temp.name[dirLength] = '\0';
  if (!Files().MakeTempFile(temp.name, "mexp")) throw ERR_BACKUP;
  temp.made = true;
  copy.reset(Files().CreateForWrite(temp.name));
  if (!copy.is_open()) throw ERR_BACKUP;

  output.WriteOutput("Assigning unique IDs to the __TRACE and __LOG statements.\n");
  writeCopy(copy.get());

  // A copy that may not have reached the disk must not replace the source.
  bool flushed = Files().Flush(copy.get());
  bool closed = Files().Close(copy.release());
  source.Close();
  if (!flushed || !closed) throw ERR_WRITE;
  if (!Files().CopyPermissions(path, temp.name)) throw ERR_BACKUP;

  char backup[kMaxPath];
  std::snprintf(backup, sizeof backup, "%s.bak", path);
  WriteFormatted(output, "Backing up %s to %s.\n", path, backup);

  if (!Files().MoveReplacing(path, backup)) throw ERR_BACKUP;
  if (!Files().Move(temp.name, path)) {
    // The source must not be left under its backup name alone.
    Files().Move(backup, path);
    throw ERR_BACKUP;
  }
  temp.made = false;
}

}  // namespace velomark
