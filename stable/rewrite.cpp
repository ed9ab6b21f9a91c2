// The numbered copy of a file: its bytes read and written in large blocks, each new ID in place of
// what it replaces, and the statements' texts taken as the copy is written.
#include "stable/rewrite.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "numbering/process_file.h"
#include "base/error_code.h"
#include "base/messages.h"

namespace velomark::stable {
namespace {

void Say(TextSink& output, const std::string& text) { output.WriteOutput(text.c_str()); }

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
  std::uint64_t at_ = 0;      // the copy's bytes so far
  std::size_t complete_ = 0;  // the windows before it have all their bytes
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

}  // namespace

// Fewer waits for the disk than one file after another: every copy is made, then all of them and
// the journal's records are flushed at once, then each is moved into place. The folders are the
// journal's to flush once each.
bool RewriteAll(std::vector<ScannedFile>& files, StepObserver& observer, ReplacementJournal* journal) {
  std::vector<Rewrite> rewrites(static_cast<std::size_t>(
      std::count_if(files.begin(), files.end(), [](const ScannedFile& f) { return f.changes; })));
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

std::vector<std::string> TextsOfTheCopy(const ScannedFile& file) {
  FileInfo scanned;
  ScopedFile source;
  OpenAsScanned(file, source, scanned);
  CopyTexts texts(file);
  WriteNumberedCopy(file, source.get(), kNoFile, texts);
  return std::move(texts).Texts();
}

}  // namespace velomark::stable
