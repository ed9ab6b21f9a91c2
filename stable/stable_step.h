// The command's own numbering: an ID once given stays with its statement; only statements without
// a valid, unique, unreserved ID get one, and only files whose text changes are written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/step_file.h"
#include "numbering/process_file.h"
#include "platform/file.h"
#include "stable/held_statement.h"

namespace velomark::stable {

// One scanned file and what the plan gives each of its statements.
struct ScannedFile {
  std::string path;      // as the messages name it
  std::string relative;  // '/'-separated, relative to the project directory where below it
  bool isAssembly = false;
  FileTime lastWrite;
  std::uint64_t size = 0;
  std::int64_t changed = 0;  // change time and inode where the platform has them, when opened
  std::uint64_t inode = 0;
  std::vector<HeldStatement> statements;
  std::vector<int> ids;  // planned, one per statement
  // Once the file is written: each statement's text as the copy holds it. Empty until then.
  std::vector<std::string> texts;
  bool changes = false;
  bool writable = true;       // false: read for the IDs it holds, never rewritten
  std::size_t candidate = 0;  // the caller's index of the file, carried through the plan
};

// Who holds each ID outside the files scanned in this run; empty where nobody does.
struct Reservations {
  std::array<std::string, 128> trace;
  std::array<std::string, 128> log;
  std::array<std::string, 128>& Of(StatementKind kind) { return kind == SK_TRACE ? trace : log; }
  const std::array<std::string, 128>& Of(StatementKind kind) const { return kind == SK_TRACE ? trace : log; }
};

// The statement that the previous map gives an ID to: its file, relative and '/'-separated, its
// line and its text. After a merge one ID may be given to two.
struct Claim {
  std::string file;
  std::uint32_t line = 0;
  std::string text;
};

struct Claims {
  std::array<std::vector<Claim>, 128> trace;
  std::array<std::vector<Claim>, 128> log;
  std::array<std::vector<Claim>, 128>& Of(StatementKind kind) { return kind == SK_TRACE ? trace : log; }
  const std::array<std::vector<Claim>, 128>& Of(StatementKind kind) const { return kind == SK_TRACE ? trace : log; }
  // Per kind, every ID the previous map names, retired or held, in the order in which one comes
  // back once no other is free: the one retired longest ago first.
  std::vector<int> namedTrace, namedLog;
  const std::vector<int>& NamedOf(StatementKind kind) const { return kind == SK_TRACE ? namedTrace : namedLog; }
  std::vector<int>& NamedOf(StatementKind kind) { return kind == SK_TRACE ? namedTrace : namedLog; }
};

struct KindCount {
  int inUse = 0;
  int total = 0;
};

struct StableSummary {
  int numberedStatements = 0;
  int numberedFiles = 0;
  int unchangedStatements = 0;
  KindCount trace{0, 64}, log{0, 128};
  int healed = 0;
};

// Reads and scans one file whole; ERR_OPEN when it cannot be read (or is 4 GiB or more),
// ERR_SYNTAX for a statement that cannot be numbered.
// A big file is split among the pool's threads (or up to `threads`).
ScannedFile ScanFile(StepFile file, std::string relative, ThreadPool& pool);
ScannedFile ScanFile(StepFile file, std::string relative, int threads = 1);

// Plans IDs for `files` (any order; they are put in the byte order of their relative paths), reports
// moves and failures, and unless `dryRun` rewrites the files whose text changes. The plan depends
// on the files' texts and paths, `reserved` and `claims` alone. Where several statements hold one
// ID, the one that `claims` gives it to keeps it (in the claim's file, the statement of the same
// text nearest the claim's line), else the first in path and file order. A statement that needs an
// ID gets a free one chosen by a hash of its file, line and text, so that statements added apart
// rarely get the same one; an ID that `claims` names is free for it only when no other is, and
// then in the order `claims` gives. A file that is not writable keeps what it holds and is never rewritten.
// False after a failure that was reported; no file has changed then when
// the failure came while planning.
// Each replacement is recorded in `journal` when one is given. All copies are made, then flushed
// together, then moved into place one by one.
bool RunStableStep(std::vector<ScannedFile>& files, const Reservations& reserved, const Claims& claims, bool dryRun,
                   StepObserver& observer, StableSummary& summary, ReplacementJournal* journal = nullptr);
// The same without a previous map.
bool RunStableStep(std::vector<ScannedFile>& files, const Reservations& reserved, bool dryRun, StepObserver& observer,
                   StableSummary& summary, ReplacementJournal* journal = nullptr);

// Each statement's text as the planned copy of `file` would hold it, for a plan that is not
// written (--check): the copy made without being written. Throws ERR_WRITE when the file is no
// longer the text that was scanned.
std::vector<std::string> TextsOfTheCopy(const ScannedFile& file);

}  // namespace velomark::stable
