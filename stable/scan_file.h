// Reads one file of the command's own numbering and finds the statements it holds, with what the
// file was when it was read, so that its copy can be made from the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/step_file.h"
#include "platform/file.h"
#include "platform/thread_pool.h"
#include "stable/held_statement.h"

namespace velomark::stable {

// Physical reads are large, the scan's and the copy's; the 4096-byte blocks that decide results
// are logical only.
inline constexpr std::uint32_t kReadSize = 128 * 1024;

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
  // The line of the first of git's conflicts in a file with statements, 0 for none: such a file
  // holds both sides' statements, and is read for their IDs but not numbered.
  std::uint32_t conflictLine = 0;
  std::vector<int> ids;  // planned, one per statement
  // Once the file is written: each statement's text as the copy holds it. Empty until then.
  std::vector<std::string> texts;
  bool changes = false;
  bool writable = true;       // false: read for the IDs it holds, never rewritten
  std::size_t candidate = 0;  // the caller's index of the file, carried through the plan
};

// The line (from 1) where the first conflict that git's merge left in `text` begins, or 0. A
// conflict is a line "<<<<<<<", then one "=======", then one ">>>>>>>" (with a "|||||||" before
// the "=======" in git's diff3 style), each marker exactly seven characters at the start of its
// line followed by a blank or the line's end, as git writes them: a lone "=======" under a
// heading in a comment is none.
std::uint32_t FirstConflictLine(std::string_view text);

// Reads and scans one file whole; ERR_OPEN when it cannot be read (or is 4 GiB or more),
// ERR_SYNTAX for a statement that cannot be numbered.
// A big file is split among the pool's threads (or up to `threads`).
ScannedFile ScanFile(StepFile file, std::string relative, ThreadPool& pool);
ScannedFile ScanFile(StepFile file, std::string relative, int threads = 1);

}  // namespace velomark::stable
