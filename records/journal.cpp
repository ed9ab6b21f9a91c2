// Records a run's replacements before they happen, and heals what a killed run left.
#include "records/journal.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/error_code.h"
#include "base/command_error.h"
#include "platform/file.h"
#include "records/length_fields.h"

namespace velomark::records {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "velomark-journal 2\n";
// Before each record said what its source was as the run read it.
constexpr std::string_view kFirstHeader = "velomark-journal 1\n";
// No name the journal holds is longer: a longer length is damage, not a record cut short.
constexpr std::uint64_t kLongestName = std::uint64_t{1} << 20;

bool IsOwnTempName(const std::string& name) {
  // "mexp" and four hexadecimal digits on POSIX; Windows' call keeps three letters of the prefix.
  std::string_view rest(name);
  if (rest.substr(0, 3) != "mex") return false;
  rest.remove_prefix(3);
  if (!rest.empty() && rest[0] == 'p') rest.remove_prefix(1);
  if (rest.size() != 8 || rest.substr(4) != ".tmp") return false;
  for (char c : rest.substr(0, 4))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// What stands at a name as the engine's calls see it, which reach long paths on Windows too.
std::optional<FileStat> StatOf(const std::string& name) {
  FileInfo info;
  if (!Files().GetPathInfo(name.c_str(), &info)) return std::nullopt;
  return FileStat{info.size, info.lastWrite.seconds * 1000000000LL + info.lastWrite.nanoseconds, info.changed,
                  info.inode};
}

// `source`'s backup, when it is the source as the run read it: so the run moved it there.
std::optional<FileStat> BackupAsRead(const std::string& source, const FileStat& read) {
  if (WhatIsAt(source + ".bak") != At::kFile) return std::nullopt;
  std::optional<FileStat> backup = StatOf(source + ".bak");
  if (backup && !SameFile(*backup, read)) backup.reset();
  return backup;
}

}  // namespace

At WhatIsAt(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return At::kNothing;
  return !ec && status.type() == fs::file_type::regular ? At::kFile : At::kOther;
}

bool Moved(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return WhatIsAt(from) == At::kNothing && WhatIsAt(to) == At::kFile;
}

bool Removed(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return WhatIsAt(path) == At::kNothing;
}

Journal::~Journal() = default;

// Made afresh by the first record of a run, never through a link planted at its name.
void Journal::Append(const std::string& line, bool flush) {
  const bool first = !out_.is_open();
  if (first) {
    if (!out_.Create(file_)) throw ERR_BACKUP;
    // The journal's own name must outlast a power cut before the first copy that it names exists.
    FlushFolderOf(file_);
  }
  if (!out_.Write(first ? std::string(kHeader) + line : line) || (flush && !out_.Flush())) throw ERR_BACKUP;
}

bool Journal::FlushRecords() { return !out_.is_open() || out_.Flush(); }

// Read once for the backups and once to be written anew, with one warning when it cannot be.
LastRun Journal::ReadRecord() {
  LastRun record = ReadLastRun(projectDir_);
  if (!record.problem.empty() && !warned_) {
    warned_ = true;
    Warn((projectDir_ / kLastRunName).string() + " " + record.problem +
         "; every backup is taken for one that velomark made");
  }
  return record;
}

void Journal::KeepBackupsOfTheUser() { keep_ = ReadRecord(); }

bool Journal::RecordRun() {
  if (sources_.empty() || RecordLastRun(projectDir_, sources_, ReadRecord(), map_)) return true;
  std::fprintf(stderr, "velomark: cannot write %s\n", (projectDir_ / kLastRunName).string().c_str());
  return false;
}

void Journal::KeepBackup(const std::string& source) {
  const std::string backup = source + ".bak";
  // A record that cannot be read says nothing of whose the backups are: rather than keep each
  // of velomark's own as the user's, every one is taken for velomark's.
  if (!keep_->problem.empty()) return;
  if (WhatIsAt(backup) != At::kFile || MadeByARun(*keep_, projectDir_, EngineName(backup))) return;
  for (int n = 1; n < 1000; ++n) {
    const std::string kept = backup + "." + std::to_string(n);
    if (WhatIsAt(kept) != At::kNothing) continue;
    // Rather no replacement than the user's file lost.
    if (!Moved(backup, kept)) throw ERR_BACKUP;
    Warn(backup + " was not made by velomark; it is kept as " + kept);
    folders_.insert(EngineName(source).parent_path());
    return;
  }
  throw ERR_BACKUP;
}

void Journal::Record(const char* source, const char* temp) {
  // Before the journal names the copy, so that a kill in between leaves the user's file kept.
  if (keep_) KeepBackup(source);
  // What the backup is once the run has moved the source there: healing puts back no other.
  const std::optional<FileStat> read = StatOf(source);
  if (!read) throw ERR_BACKUP;
  // A kill leaves what was written; before a move the records are on disk too.
  Append(LengthField(source) + " " + LengthField(temp) + StatFields(*read) + "\n", false);
  sources_.emplace_back(source);
  made_.push_back(Made{temp, false, read});
  folders_.insert(EngineName(source).parent_path());
}

void Journal::Replaced(const char* source) {
  for (std::size_t n = 0; n < made_.size(); ++n) {
    const std::size_t i = (next_ + n) % made_.size();
    if (made_[i].swap || made_[i].replaced || sources_[i] != source) continue;
    made_[i].replaced = true;
    next_ = i + 1;
    return;
  }
}

void Journal::RecordSwap(const std::string& source, const std::string& temp) {
  Append("S " + LengthField(source) + " " + LengthField(temp) + "\n", true);
  sources_.push_back(source);
  made_.push_back(Made{temp, true, std::nullopt});
  folders_.insert(EngineName(source).parent_path());
}

// The source is gone and its backup is what the run read, and the run did not move its copy into
// place: the run itself left the source only as its backup. Gone otherwise, someone else removed it.
bool Journal::IsRunsBackup(std::size_t i) const {
  const Made& made = made_[i];
  return !made.swap && !made.replaced && made.read && WhatIsAt(sources_[i]) == At::kNothing &&
         BackupAsRead(sources_[i], *made.read);
}

void Journal::FlushFolders(ThreadPool* pool) {
  const std::vector<fs::path> folders(folders_.begin(), folders_.end());
  auto flush = [&](std::size_t i) { FlushFolder(folders[i].empty() ? fs::path(".") : folders[i]); };
  if (pool)
    pool->ForEach(folders.size(), flush);
  else
    for (std::size_t i = 0; i < folders.size(); ++i) flush(i);
  folders_.clear();
}

bool Journal::Close() {
  if (!out_.is_open()) return true;
  // The sources that the run left only as their backups are noted for the next run to put back;
  // its copies are gone by now, and without the note healing would take the sources for ones
  // that someone else removed.
  std::string left;
  for (std::size_t i = 0; i < sources_.size(); ++i)
    if (IsRunsBackup(i)) left += "L " + LengthField(sources_[i]) + "\n";
  bool closed = true;
  if (!left.empty() && (!out_.Write(left) || !out_.Flush())) {
    std::fprintf(stderr, "velomark: cannot write to the journal %s; a file left only as its .bak is not put back\n",
                 file_.string().c_str());
    closed = false;
  }
  out_.Close();
  FlushFolders();
  // A copy left by a failed call is removed now, and one that stays is the next run's to remove.
  // An exchange's temporary may hold a backup's text, unless the file and its backup are both in
  // place: the rest is for healing to decide.
  bool keep = !left.empty();
  for (std::size_t i = 0; i < made_.size(); ++i) {
    const Made& made = made_[i];
    if (WhatIsAt(made.temp) == At::kNothing) continue;
    const bool spare =
        !made.swap || (WhatIsAt(sources_[i]) == At::kFile && WhatIsAt(sources_[i] + ".bak") == At::kFile);
    if (!spare || !Removed(made.temp)) keep = true;
  }
  if (keep) {
    Warn(file_.string() + " is kept: the next run finishes what this one could not");
    return closed;
  }
  if (Removed(file_)) return closed;
  std::fprintf(stderr, "velomark: cannot remove the journal %s\n", file_.string().c_str());
  return false;
}

namespace {

RunFailure Refused(const fs::path& journal, const std::string& why) {
  return RunFailure("the journal " + journal.string() + " " + why +
                    "; it is left as it is: look at it, then remove it");
}

// A line "L source" of the run that wrote the journal: the source it left only as its backup.
bool NoteLeft(std::vector<JournalEntry>& entries, const std::string& source) {
  bool named = false;
  for (JournalEntry& e : entries)
    if (!e.swap && e.source == source) e.left = named = true;
  return named;
}

}  // namespace

std::vector<JournalEntry> ReadJournal(const fs::path& file) {
  std::vector<JournalEntry> entries;
  const OwnFileText read = ReadOwnFile(file, kJournalLimit);
  if (read.result == OwnFileText::Result::kMissing) return entries;
  if (read.result != OwnFileText::Result::kRead) throw Refused(file, read.problem);
  const std::string_view text(read.text);
  const bool first = text.substr(0, kFirstHeader.size()) == kFirstHeader;
  if (!first && text.substr(0, kHeader.size()) != kHeader) {
    // Made, and cut short before its header was whole: it names nothing.
    if (kHeader.substr(0, text.size()) == text || kFirstHeader.substr(0, text.size()) == text) return entries;
    throw Refused(file, "is not a journal that this version of velomark writes");
  }
  LengthFields in(text.substr(kHeader.size()));
  while (!in.AtEnd()) {
    const std::size_t at = text.size() - in.left();
    JournalEntry entry;
    bool whole = false;
    if (!first && in.Take('L')) {
      whole = in.Take(' ') && in.Next(entry.source, kLongestName) && in.Take('\n');
      // A note of a source that no record names is no run's.
      if (whole && NoteLeft(entries, entry.source)) continue;
      if (whole) throw Refused(file, "is damaged at byte " + std::to_string(at));
    } else {
      entry.swap = in.Take('S');
      whole = (!entry.swap || in.Take(' ')) && in.Next(entry.source, kLongestName) && in.Take(' ') &&
              in.Next(entry.temp, kLongestName);
      if (whole && !entry.swap && !first) {
        FileStat stat;
        whole = ReadStatFields(in, stat);
        entry.read = stat;
      }
      whole = whole && in.Take('\n');
    }
    if (whole) {
      entries.push_back(std::move(entry));
      continue;
    }
    // Only a crash cuts a record short, and only the last: all before it is right.
    if (in.cut()) break;
    throw Refused(file, "is damaged at byte " + std::to_string(at));
  }
  return entries;
}

std::string RefusalOf(const JournalEntry& e, const fs::path& projectDir) {
  const fs::path source = EngineName(e.source), temp = EngineName(e.temp);
  if (!source.is_absolute() || source.lexically_normal() != source) return e.source + ", which is not a plain path";
  const fs::path inside = source.lexically_relative(projectDir);
  if (inside.empty() || *inside.begin() == ".." || *inside.begin() == "." || !inside.has_filename())
    return e.source + ", which is outside the project";
  fs::path folder = projectDir;
  for (const fs::path& part : inside.parent_path()) {
    folder /= part;
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory)
      return e.source + ", which is reached through a link";
  }
  if (temp.parent_path() != source.parent_path() || !IsOwnTempName(temp.filename().string()))
    return e.temp + ", which is not a temporary copy of the command's own beside " + e.source;
  for (const fs::path& name : {source, EngineName(e.source + ".bak"), temp})
    if (WhatIsAt(name) == At::kOther) return name.string() + ", which is not a regular file";
  return {};
}

namespace {

[[noreturn]] void Unhealed(const fs::path& journal, const std::string& what) {
  std::fflush(stdout);
  throw RunFailure("cannot " + what + "; the journal " + journal.string() + " is kept for the next run");
}

// An exchange of a file and its backup through the temporary name, cut short: the backup back to
// its own name while the file is still in place, on to the file's once the file has gone to the
// backup's. Where all three are there, the temporary is the empty copy made first or a second
// name of the exchanged file.
int HealSwap(const JournalEntry& e, const std::string& backup, const fs::path& journal) {
  if (WhatIsAt(e.temp) == At::kNothing) return 0;
  const std::string to = WhatIsAt(backup) == At::kNothing     ? backup
                         : WhatIsAt(e.source) == At::kNothing ? e.source
                                                              : std::string();
  if (to.empty()) {
    if (!Removed(e.temp)) Unhealed(journal, "remove " + e.temp);
    std::printf("Removed %s, left by an interrupted restore.\n", e.temp.c_str());
    return 1;
  }
  if (!Moved(e.temp, to)) Unhealed(journal, "move " + e.temp + " back to " + to);
  std::printf("Moved %s back to %s after an interrupted restore.\n", e.temp.c_str(), to.c_str());
  return 1;
}

// The source is missing because of the run: its backup is the source as the run read it, and the
// run's copy never took its place (the run said so, or the copy is still under its own name and
// has not changed since the source was moved away). A copy that took the source's name and
// lost it again, to another program, changed then: a name given or taken changes a file's change
// time. A journal of the first version does not say what the source was; its backup is put back
// as it always was.
bool LeftByTheRun(const JournalEntry& e) {
  if (!e.read) return WhatIsAt(e.source + ".bak") == At::kFile;
  const std::optional<FileStat> backup = BackupAsRead(e.source, *e.read);
  if (!backup || e.left) return backup.has_value();
  if (WhatIsAt(e.temp) != At::kFile) return false;
  const std::optional<FileStat> copy = StatOf(e.temp);
  return copy && copy->changed <= backup->changed;
}

}  // namespace

int HealJournal(const fs::path& file, const fs::path& projectDir) {
  if (WhatIsAt(file) == At::kNothing) return 0;
  const std::vector<JournalEntry> entries = ReadJournal(file);
  // All or nothing: a journal that names anything a run never writes is not acted on at all.
  for (const JournalEntry& e : entries)
    if (const std::string refused = RefusalOf(e, projectDir); !refused.empty())
      throw RunFailure("the journal " + file.string() + " names " + refused +
                       "; it is left as it is: look at it, then remove it");
  int healed = 0;
  std::set<fs::path> folders;
  for (const JournalEntry& e : entries) {
    const std::string backup = e.source + ".bak";
    folders.insert(EngineName(e.source).parent_path());
    if (e.swap) {
      healed += HealSwap(e, backup, file);
      continue;
    }
    if (WhatIsAt(e.source) == At::kNothing && LeftByTheRun(e)) {
      if (!Moved(backup, e.source)) Unhealed(file, "put back " + e.source + " from " + backup);
      std::printf("Put back %s from %s after an interrupted run.\n", e.source.c_str(), backup.c_str());
      ++healed;
    }
    if (WhatIsAt(e.temp) != At::kNothing) {
      if (!Removed(e.temp)) Unhealed(file, "remove " + e.temp);
      std::printf("Removed %s, left by an interrupted run.\n", e.temp.c_str());
      ++healed;
    }
  }
  std::fflush(stdout);
  // What was put back outlasts a power cut before the journal that tells how goes.
  for (const fs::path& folder : folders) FlushFolder(folder);
  if (!Removed(file)) {
    std::fflush(stdout);
    throw RunFailure("cannot remove the journal " + file.string() + " after healing what it names");
  }
  return healed;
}

}  // namespace velomark::records
