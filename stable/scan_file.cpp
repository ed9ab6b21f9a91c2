// Reads a file whole, or maps a big one, and finds its statements; a file that changes while it is
// read is not the text that was scanned.
#include "stable/scan_file.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "numbering/process_file.h"
#include "numbering/scanner.h"
#include "base/error_code.h"

namespace velomark::stable {
namespace {

// From this size on a file is mapped rather than copied, where the file system can.
constexpr std::uint64_t kMapFrom = 1 << 20;

// Whether the line at `at` begins with seven `c` and then a blank or its end.
bool IsMarker(std::string_view text, std::size_t at, char c) {
  constexpr std::size_t kSize = 7;
  if (text.size() - at < kSize || text.find_first_not_of(c, at) < at + kSize) return false;
  if (text.size() - at == kSize) return true;
  const char next = text[at + kSize];
  return next == ' ' || next == '\n' || next == '\r';
}

// Where a file's statements are known, whether it holds a conflict: its statements are then those
// of both sides.
std::uint32_t ConflictLineOf(std::string_view text, const std::vector<HeldStatement>& statements) {
  return statements.empty() ? 0 : FirstConflictLine(text);
}

// The whole text, in one buffer per scanning thread, grown to the largest file read and never
// cleared: the text of a small file costs no more than its own bytes.
std::string_view ReadWhole(FileHandle in, const FileInfo& info) {
  thread_local std::unique_ptr<char[]> buffer;
  thread_local std::size_t capacity = 0;
  const std::size_t want = static_cast<std::size_t>(info.size) + 1;  // one more, to see the end
  if (capacity < want) {
    capacity = std::max(want, 2 * capacity);
    buffer.reset();
    buffer.reset(new char[capacity]);
  }
  std::uint64_t total = 0;
  for (;;) {
    const auto ask = static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadSize, want - total));
    std::uint32_t got = 0;
    if (!Files().Read(in, buffer.get() + total, ask, &got)) throw ERR_OPEN;
    if (got == 0) break;
    total += got;
    // A file that grew while it was read is not the text that was planned.
    if (total > info.size) throw ERR_OPEN;
    // A regular file's read stops short only at its end: spare the call that would find nothing.
    if (got < ask && total == info.size) break;
  }
  // Nor is one that shrank.
  if (total != info.size) throw ERR_OPEN;
  return {buffer.get(), static_cast<std::size_t>(total)};
}

// The statements of a mapped file. One that changed its size meanwhile is, as when read, not the
// text that was planned: cut inside its last page, it read as zeros there. (A cut before that
// page ends the process with SIGBUS; see the file system's Map.)
std::vector<HeldStatement> FindInMapping(ScopedMapping& view, FileHandle in, const FileInfo& opened, bool isAssembly,
                                         ThreadPool& pool, std::uint32_t& conflictLine) {
  auto whole = [&] {
    view.Release();
    FileInfo now;
    return Files().GetFileInfo(in, &now) && now.size == opened.size;
  };
  std::vector<HeldStatement> statements;
  try {
    const std::string_view text(view.data(), static_cast<std::size_t>(opened.size));
    statements = FindHeldStatements(text, isAssembly, pool);
    conflictLine = ConflictLineOf(text, statements);
  } catch (ERROR_CODE) {
    if (!whole()) throw ERR_OPEN;
    throw;
  }
  if (!whole()) throw ERR_OPEN;
  return statements;
}

}  // namespace

std::uint32_t FirstConflictLine(std::string_view text) {
  // Most texts hold no opening marker at all.
  const std::size_t first = text.find("<<<<<<<");
  if (first == std::string_view::npos) return 0;
  enum { kOutside, kOurs, kTheirs } where = kOutside;
  std::uint32_t line = 1 + static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + first, '\n'));
  std::uint32_t start = 0;
  // From the start of the opening marker's line (npos + 1 is 0: the first line).
  for (std::size_t at = text.rfind('\n', first) + 1; at < text.size(); ++line) {
    if (IsMarker(text, at, '<')) {
      where = kOurs;
      start = line;
    } else if (where == kOurs && (IsMarker(text, at, '|') || IsMarker(text, at, '='))) {
      if (text[at] == '=') where = kTheirs;
    } else if (where == kTheirs && IsMarker(text, at, '>')) {
      return start;
    }
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return 0;
}

ScannedFile ScanFile(StepFile file, std::string relative, int threads) {
  ThreadPool pool(threads);
  return ScanFile(std::move(file), std::move(relative), pool);
}

ScannedFile ScanFile(StepFile file, std::string relative, ThreadPool& pool) {
  ScannedFile scanned;
  scanned.path = std::move(file.path);
  scanned.relative = std::move(relative);
  scanned.isAssembly = IsAssemblyPath(scanned.path.c_str());
  if (!file.exact) throw ERR_OPEN;
  FileInfo info;
  ScopedFile in(Files().OpenWithInfo(scanned.path.c_str(), true, &info));
  if (!in.is_open()) throw ERR_OPEN;
  // Offsets are 32-bit: a larger file cannot be numbered safely.
  if (info.size >= kMaxSourceSize) throw ERR_OPEN;
  scanned.lastWrite = info.lastWrite;
  scanned.changed = info.changed;
  scanned.inode = info.inode;
  scanned.size = info.size;
  if (info.size >= kMapFrom) {
    ScopedMapping view(in.get(), info.size);
    if (view.data()) {
      scanned.statements = FindInMapping(view, in.get(), info, scanned.isAssembly, pool, scanned.conflictLine);
      return scanned;
    }
  }
  const std::string_view text = ReadWhole(in.get(), info);
  scanned.statements = FindHeldStatements(text, scanned.isAssembly, pool);
  scanned.conflictLine = ConflictLineOf(text, scanned.statements);
  return scanned;
}

}  // namespace velomark::stable
