// Plans the command's own numbering over scanned files, then writes only what changes.
#include "stable/stable_step.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error_code.h"
#include "base/messages.h"
#include "numbering/process_file.h"
#include "numbering/scanner.h"

namespace velomark::stable {
namespace {

// Physical reads are large; the 4096-byte blocks that decide results are logical only.
constexpr std::uint32_t kReadSize = 128 * 1024;
// From this size on a file is mapped rather than copied, where the file system can.
constexpr std::uint64_t kMapFrom = 1 << 20;

int FirstId(StatementKind kind) { return kind == SK_TRACE ? 0x40 : 0x00; }

std::string Place(const ScannedFile& file, const HeldStatement& s) {
  return file.relative + ":" + std::to_string(s.line);
}

void Say(TextSink& output, const std::string& text) { output.WriteOutput(text.c_str()); }

// Per kind: who has each ID in this plan, reserved or kept or given.
struct Holders {
  std::array<std::string, 128> trace, log;
  std::array<std::string, 128>& Of(StatementKind kind) { return kind == SK_TRACE ? trace : log; }
};

struct Exhausted {
  StatementKind kind;
  const ScannedFile* file;
};

// Where a statement stands, as a number: its file, line and text. The same tree gives the same
// number on every machine.
std::uint64_t PlaceHash(const ScannedFile& file, const HeldStatement& s) {
  std::uint64_t hash = 14695981039346656037ull;
  auto add = [&](std::string_view text) {
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ 0xFF) * 1099511628211ull;  // a separator no text holds
  };
  add(file.relative);
  add(std::to_string(s.line));
  add(s.text);
  return hash;
}

// The free ID that the statement's hash points at, or the next free one after it, passing over
// those the previous map names; only when none is left, the first free one of `named`. An ID
// given again soon after its statement went would make old captures name the new statement.
int HashedFree(const std::array<std::string, 128>& holders, StatementKind kind, std::uint64_t hash,
               const std::vector<int>& named) {
  std::array<bool, 128> isNamed{};
  for (int id : named) isNamed[id] = true;
  const int first = FirstId(kind), count = 128 - first;
  const int start = static_cast<int>(hash % static_cast<std::uint64_t>(count));
  for (int k = 0; k < count; ++k) {
    const int id = first + (start + k) % count;
    if (holders[id].empty() && !isNamed[id]) return id;
  }
  for (int id : named)
    if (holders[id].empty()) return id;
  return kNoId;
}

void Keep(ScannedFile& file, std::size_t i, Holders& holders) {
  const HeldStatement& s = file.statements[i];
  file.ids[i] = s.heldId;
  holders.Of(s.kind)[s.heldId] = Place(file, s);
}

// The statement that `claim` names among those that hold `id` and keep nothing yet: in its file,
// of the same text, the nearest to its line (the first of two as near).
std::optional<std::size_t> Claimed(const ScannedFile& file, StatementKind kind, int id, const Claim& claim) {
  std::optional<std::size_t> best;
  std::uint32_t bestDistance = 0;
  for (std::size_t i = 0; i < file.statements.size(); ++i) {
    const HeldStatement& s = file.statements[i];
    if (s.kind != kind || s.heldId != id || file.ids[i] != kNoId || s.text != claim.text) continue;
    const std::uint32_t distance = s.line > claim.line ? s.line - claim.line : claim.line - s.line;
    if (!best || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

// Who keeps each held ID: the statement the previous map gives it to; then every statement of a
// file that cannot be written, which cannot move; then the first in path and file order.
void KeepHeldIds(std::vector<ScannedFile>& files, const Claims& claims, Holders& holders) {
  std::unordered_map<std::string_view, ScannedFile*> byPath;
  for (ScannedFile& file : files) {
    file.ids.assign(file.statements.size(), kNoId);
    byPath.emplace(file.relative, &file);
  }
  for (StatementKind kind : {SK_TRACE, SK_LOG})
    for (int id = FirstId(kind); id < 128; ++id)
      for (const Claim& claim : claims.Of(kind)[id]) {
        if (!holders.Of(kind)[id].empty()) break;
        auto it = byPath.find(claim.file);
        if (it == byPath.end()) continue;
        if (std::optional<std::size_t> i = Claimed(*it->second, kind, id, claim)) Keep(*it->second, *i, holders);
      }
  for (ScannedFile& file : files) {
    if (file.writable) continue;
    for (std::size_t i = 0; i < file.statements.size(); ++i) {
      const HeldStatement& s = file.statements[i];
      if (s.heldId == kNoId || file.ids[i] != kNoId) continue;
      // A second holder of one ID here keeps it too: it cannot be written.
      if (holders.Of(s.kind)[s.heldId].empty()) Keep(file, i, holders);
      file.ids[i] = s.heldId;
    }
  }
  for (ScannedFile& file : files) {
    for (std::size_t i = 0; i < file.statements.size(); ++i) {
      const HeldStatement& s = file.statements[i];
      if (s.heldId == kNoId || file.ids[i] != kNoId || !holders.Of(s.kind)[s.heldId].empty()) continue;
      Keep(file, i, holders);
    }
  }
}

// Every statement of a writable file without a kept ID gets a free one; throws Exhausted.
void GiveNewIds(std::vector<ScannedFile>& files, const Claims& claims, Holders& holders, bool dryRun,
                TextSink& output) {
  for (ScannedFile& file : files) {
    if (!file.writable) continue;
    for (std::size_t i = 0; i < file.statements.size(); ++i) {
      const HeldStatement& s = file.statements[i];
      if (file.ids[i] != kNoId) continue;
      int id = HashedFree(holders.Of(s.kind), s.kind, PlaceHash(file, s), claims.NamedOf(s.kind));
      if (id == kNoId) throw Exhausted{s.kind, &file};
      // Said before the holder is overwritten: the statement moves because the ID was taken.
      if (s.heldId != kNoId) {
        Say(output, Place(file, s) + ": " + KindName(s.kind) + " " + IdText(s.heldId) + " is also held by " +
                        holders.Of(s.kind)[s.heldId] + (dryRun ? "; this one would get " : "; this one gets ") +
                        IdText(id) + ".\n");
      } else if (dryRun) {
        Say(output, Place(file, s) + ": " + KindName(s.kind) + " would get " + IdText(id) + "\n");
      }
      holders.Of(s.kind)[id] = Place(file, s);
      file.ids[i] = id;
      file.changes = true;
    }
  }
}

void ReportExhaustion(const Exhausted& e, const std::vector<ScannedFile>& files, const Reservations& reserved,
                      TextSink& output) {
  ReportFailure(output, e.kind == SK_TRACE ? ERR_TRACE_LIMIT : ERR_LOG_LIMIT, e.file->path.c_str());
  int statements = 0;
  for (const ScannedFile& file : files)
    statements += static_cast<int>(std::count_if(file.statements.begin(), file.statements.end(),
                                                 [&](const HeldStatement& s) { return s.kind == e.kind; }));
  const auto& held = reserved.Of(e.kind);
  int total = 128 - FirstId(e.kind);
  int elsewhere = static_cast<int>(std::count_if(held.begin() + FirstId(e.kind), held.end(),
                                                 [](const std::string& h) { return !h.empty(); }));
  Say(output, std::to_string(statements) + " " + KindName(e.kind) + " statements need an ID; there are " +
                  std::to_string(total) + " " + KindName(e.kind) + " IDs, " + std::to_string(elsewhere) +
                  " of them held by files not scanned in this run.\n");
}

// Where the copy's bytes go, in order.
using CopyOut = std::function<void(const unsigned char* bytes, std::uint32_t size)>;

// The source read in blocks of kReadSize, whatever runs are asked of it: a small file is read in
// one call, and one more that finds its end.
class BlockReader {
 public:
  explicit BlockReader(FileHandle in) : in_(in), buffer_(kReadSize) {}

  // Hands the next `size` bytes to `out`, or skips them when there is none; the source must hold
  // them all.
  void Take(std::uint64_t size, const CopyOut* out) {
    while (size > 0) {
      if (at_ == held_ && !Fill()) throw ERR_WRITE;
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, held_ - at_));
      if (out) (*out)(buffer_.data() + at_, n);
      at_ += n;
      size -= n;
    }
  }
  bool AtEnd() { return at_ == held_ && !Fill(); }

 private:
  bool Fill() {
    at_ = held_ = 0;
    if (!Files().Read(in_, buffer_.data(), kReadSize, &held_)) throw ERR_WRITE;
    return held_ > 0;
  }

  FileHandle in_;
  std::vector<unsigned char> buffer_;
  std::uint32_t at_ = 0, held_ = 0;
};

// The copy's bytes, written in blocks of kReadSize: a small copy in one call.
class BlockWriter {
 public:
  explicit BlockWriter(FileHandle out) : out_(out) {}
  void Put(const unsigned char* bytes, std::uint32_t size) {
    if (out_ == kNoFile) return;
    pending_.insert(pending_.end(), bytes, bytes + size);
    if (pending_.size() >= kReadSize) Flush();
  }
  void Flush() {
    std::uint32_t done = 0;
    const auto size = static_cast<std::uint32_t>(pending_.size());
    if (size > 0 && (!Files().Write(out_, pending_.data(), size, &done) || done != size)) throw ERR_WRITE;
    pending_.clear();
  }

 private:
  FileHandle out_;
  std::vector<unsigned char> pending_;
};

// The copy's bytes from each statement's keyword on, as far as they decide its text, gathered as
// the copy is made: the map's text is the text as written.
class CopyTexts {
 public:
  explicit CopyTexts(const ScannedFile& file) : file_(file), windows_(file.statements.size()) {
    std::int64_t shift = 0;
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < file.statements.size(); ++i) {
      const HeldStatement& s = file.statements[i];
      start = std::max<std::uint64_t>(start, static_cast<std::uint64_t>(std::max<std::int64_t>(0, s.keyword + shift)));
      starts_.push_back(start);
      if (file.ids[i] != s.heldId)
        shift += static_cast<std::int64_t>(IdText(file.ids[i]).size()) - (s.replaceEnd - s.replaceBegin);
    }
  }

  void Add(const unsigned char* bytes, std::uint32_t size) {
    const std::uint64_t end = at_ + size;
    for (std::size_t i = complete_; i < starts_.size() && starts_[i] < end; ++i) {
      const std::uint64_t from = std::max(starts_[i], at_), to = std::min(starts_[i] + kTextWindow, end);
      if (from < to) windows_[i].append(reinterpret_cast<const char*>(bytes) + (from - at_), to - from);
      // A window is made its text once whole, so that a file of many statements holds few.
      if (i == complete_ && starts_[i] + kTextWindow <= end) Finish(complete_++);
    }
    at_ = end;
  }

  // After the copy's last byte.
  std::vector<std::string> Texts() && {
    while (complete_ < windows_.size()) Finish(complete_++);
    return std::move(windows_);
  }

 private:
  void Finish(std::size_t i) {
    const HeldStatement& s = file_.statements[i];
    windows_[i] = StatementText(windows_[i], 0, s.argument - s.keyword, file_.isAssembly);
  }

  const ScannedFile& file_;
  std::vector<std::uint64_t> starts_;  // where each keyword stands in the copy
  std::vector<std::string> windows_;
  std::uint64_t at_ = 0;       // the copy's bytes so far
  std::size_t complete_ = 0;   // the windows before it have all their bytes
};

// The copy: the source byte for byte, with each new ID in place of what it replaces, into `out`
// (none: only into `texts`).
void WriteNumberedCopy(const ScannedFile& file, FileHandle in, FileHandle out, CopyTexts& texts) {
  BlockReader source(in);
  BlockWriter copy(out);
  const CopyOut put = [&](const unsigned char* bytes, std::uint32_t size) {
    copy.Put(bytes, size);
    texts.Add(bytes, size);
  };
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < file.statements.size(); ++i) {
    const HeldStatement& s = file.statements[i];
    if (file.ids[i] == s.heldId) continue;
    source.Take(s.replaceBegin - at, &put);
    const std::string id = IdText(file.ids[i]);
    put(reinterpret_cast<const unsigned char*>(id.data()), static_cast<std::uint32_t>(id.size()));
    source.Take(s.replaceEnd - s.replaceBegin, nullptr);
    at = s.replaceEnd;
  }
  source.Take(file.size - at, &put);
  // A source that grew since it was scanned is not the text that was planned.
  if (!source.AtEnd()) throw ERR_WRITE;
  copy.Flush();
}

// Opens the source for its copy, as it was scanned; `scanned` is that state.
void OpenAsScanned(const ScannedFile& file, ScopedFile& source, FileInfo& scanned) {
  source.reset(Files().OpenForRead(file.path.c_str(), true));
  if (!source.is_open()) throw ERR_OPEN;
  FileInfo now;
  if (!Files().GetFileInfo(source.get(), &now)) throw ERR_OPEN;
  // Saved by an editor since the scan: the plan no longer fits it.
  scanned = FileInfo{file.size, file.lastWrite, now.readOnly};
  if (!SameFileState(now, scanned)) throw ERR_WRITE;
}

// Messages kept back until their file is moved into place, so that each file's come together.
class HeldMessages final : public TextSink {
 public:
  void WriteOutput(const char* text) override { said += text; }
  std::string said;
};

// One file's numbered copy, made and waiting to be flushed and moved into place.
struct Rewrite {
  ScannedFile* file = nullptr;
  HeldMessages said;
  std::optional<CopyTexts> texts;
  std::optional<PendingCopy> copy;
};

void MakeCopy(Rewrite& r, ReplacementJournal* journal) {
  FileInfo scanned;
  ScopedFile source;
  OpenAsScanned(*r.file, source, scanned);
  Say(r.said, "Found __TRACE or __LOG statements in " + r.file->path + ".\n");
  r.texts.emplace(*r.file);
  r.copy.emplace(
      r.file->path.c_str(), scanned, r.said,
      [&](FileHandle out) { WriteNumberedCopy(*r.file, source.get(), out, *r.texts); }, journal);
}

// Rewrites the files that change as ReplaceWithBackup would one after another, with the same
// messages and the same end wherever one fails or a stop is asked for, but with fewer waits for
// the disk: every copy is made, then all of them and the journal's records are flushed at once,
// then each is moved into place. The folders are the journal's to flush once each.
bool RewriteAll(std::vector<ScannedFile>& files, StepObserver& observer, ReplacementJournal* journal) {
  std::vector<Rewrite> rewrites(
      static_cast<std::size_t>(std::count_if(files.begin(), files.end(), [](const ScannedFile& f) { return f.changes; })));
  std::size_t n = 0;
  for (ScannedFile& file : files)
    if (file.changes) rewrites[n++].file = &file;
  // The rewrites before `good` go ahead; the one at `good`, if any, failed with `failure`.
  std::size_t good = rewrites.size();
  ERROR_CODE failure = ERR_WRITE;
  auto fail = [&](std::size_t i, ERROR_CODE code) {
    if (i < good) good = i, failure = code;
  };
  // A stop leaves every file as it was; the copies made so far go with `rewrites`.
  for (std::size_t i = 0; i < good; ++i) {
    if (observer.StopRequested()) return false;
    try {
      MakeCopy(rewrites[i], journal);
    } catch (ERROR_CODE code) {
      fail(i, code);
    }
  }
  // The records, and every copy, on disk before any move: all copies with one wait where the
  // system can, else each on its own. (On this thread: the pool's have files of their own.)
  std::vector<FileHandle> copies;
  for (std::size_t i = 0; i < good; ++i) copies.push_back(rewrites[i].copy->file());
  const bool together = !copies.empty() && Files().FlushTogether(copies);
  if (journal && !journal->FlushRecords()) fail(0, ERR_BACKUP);
  for (std::size_t i = 0; i < copies.size(); ++i)
    if (!rewrites[i].copy->Flush(together)) fail(i, ERR_WRITE);
  for (std::size_t i = 0; i < good; ++i) {
    if (observer.StopRequested()) return false;
    Rewrite& r = rewrites[i];
    Say(observer, r.said.said);
    r.said.said.clear();
    try {
      r.copy->MoveIntoPlace(observer);
    } catch (ERROR_CODE code) {
      fail(i, code);
      break;
    }
    r.file->texts = std::move(*r.texts).Texts();
  }
  if (good == rewrites.size()) return true;
  Say(observer, rewrites[good].said.said);
  ReportFailure(observer, failure, rewrites[good].file->path.c_str());
  return false;
}

void Count(const std::vector<ScannedFile>& files, const Reservations& reserved, StableSummary& summary) {
  summary = StableSummary{};
  std::array<bool, 128> trace{}, log{};
  for (int id = 0; id < 128; ++id) {
    trace[id] = !reserved.trace[id].empty();
    log[id] = !reserved.log[id].empty();
  }
  for (const ScannedFile& file : files) {
    if (file.changes) ++summary.numberedFiles;
    for (std::size_t i = 0; i < file.statements.size(); ++i) {
      const HeldStatement& s = file.statements[i];
      // A statement of a file that cannot be written may hold no ID.
      if (file.ids[i] != kNoId) (s.kind == SK_TRACE ? trace : log)[file.ids[i]] = true;
      ++(file.ids[i] == s.heldId ? summary.unchangedStatements : summary.numberedStatements);
    }
  }
  summary.trace.inUse = static_cast<int>(std::count(trace.begin() + 0x40, trace.end(), true));
  summary.log.inUse = static_cast<int>(std::count(log.begin(), log.end(), true));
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
                                        ThreadPool& pool) {
  auto whole = [&] {
    view.Release();
    FileInfo now;
    return Files().GetFileInfo(in, &now) && now.size == opened.size;
  };
  std::vector<HeldStatement> statements;
  try {
    statements = FindHeldStatements({view.data(), static_cast<std::size_t>(opened.size)}, isAssembly, pool);
  } catch (ERROR_CODE) {
    if (!whole()) throw ERR_OPEN;
    throw;
  }
  if (!whole()) throw ERR_OPEN;
  return statements;
}

}  // namespace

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
      scanned.statements = FindInMapping(view, in.get(), info, scanned.isAssembly, pool);
      return scanned;
    }
  }
  scanned.statements = FindHeldStatements(ReadWhole(in.get(), info), scanned.isAssembly, pool);
  return scanned;
}

bool RunStableStep(std::vector<ScannedFile>& files, const Reservations& reserved, bool dryRun, StepObserver& observer,
                   StableSummary& summary, ReplacementJournal* journal) {
  return RunStableStep(files, reserved, Claims(), dryRun, observer, summary, journal);
}

bool RunStableStep(std::vector<ScannedFile>& files, const Reservations& reserved, const Claims& claims, bool dryRun,
                   StepObserver& observer, StableSummary& summary, ReplacementJournal* journal) {
  // By path alone, never by time or listing order: every clone of a tree plans the same.
  std::sort(files.begin(), files.end(),
            [](const ScannedFile& a, const ScannedFile& b) { return a.relative < b.relative; });
  Holders holders{reserved.trace, reserved.log};
  try {
    KeepHeldIds(files, claims, holders);
    GiveNewIds(files, claims, holders, dryRun, observer);
  } catch (const Exhausted& e) {
    ReportExhaustion(e, files, reserved, observer);
    return false;
  }
  Count(files, reserved, summary);
  return dryRun || RewriteAll(files, observer, journal);
}

std::vector<std::string> TextsOfTheCopy(const ScannedFile& file) {
  FileInfo scanned;
  ScopedFile source;
  OpenAsScanned(file, source, scanned);
  CopyTexts texts(file);
  WriteNumberedCopy(file, source.get(), kNoFile, texts);
  return std::move(texts).Texts();
}

}  // namespace velomark::stable
