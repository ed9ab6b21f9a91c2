// Reads one file of the command's own numbering and finds the statements it holds, with what the
// file was when it was read, so that its copy can be made from the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
  std::vector<int> ids;  // planned, one per statement
  // Once the file is written: each statement's text as the copy holds it. Empty until then.
  std::vector<std::string> texts;
  bool changes = false;
  bool writable = true;       // false: read for the IDs it holds, never rewritten
  std::size_t candidate = 0;  // the caller's index of the file, carried through the plan
};

// Reads and scans one file whole; ERR_OPEN when it cannot be read (or is 4 GiB or more),
// ERR_SYNTAX for a statement that cannot be numbered.
// A big file is split among the pool's threads (or up to `threads`).
ScannedFile ScanFile(StepFile file, std::string relative, ThreadPool& pool);
ScannedFile ScanFile(StepFile file, std::string relative, int threads = 1);

}  // namespace velomark::stable
