// The journal of a run's replacements, .velomark-journal in the project directory: each source
// and the name of its temporary copy, on disk before the copy exists. What a killed run leaves
// is healed by the next one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "numbering/process_file.h"
#include "platform/atomic_file.h"
#include "platform/file_stat.h"
#include "platform/native_path.h"
#include "platform/thread_pool.h"
#include "records/last_run.h"

namespace velomark::records {

// What stands at a name itself, a link not followed.
enum class At { kNothing, kFile, kOther };
At WhatIsAt(const std::filesystem::path& path);
// A move or a removal judged by what the names hold afterwards, not by what the call says: a call
// can be carried out and still report a failure.
bool Moved(const std::filesystem::path& from, const std::filesystem::path& to);
bool Removed(const std::filesystem::path& path);
// The same for names as the engine's calls take them and the journal holds them: UTF-8 on
// Windows, which a path made from narrow text there would not read as such.
inline std::filesystem::path EngineName(const std::string& name) { return PathFromUtf8(name); }
inline At WhatIsAt(const std::string& name) { return WhatIsAt(EngineName(name)); }
inline At WhatIsAt(const char* name) { return WhatIsAt(EngineName(name)); }
inline bool Moved(const std::string& from, const std::string& to) { return Moved(EngineName(from), EngineName(to)); }
inline bool Removed(const std::string& name) { return Removed(EngineName(name)); }
inline bool Removed(const char* name) { return Removed(EngineName(name)); }

struct JournalEntry {
  std::string source;
  std::string temp;
  bool swap = false;  // --restore's exchange of a file and its backup through `temp`
  // The source as the run read it, which its backup is once the run has moved it there (size,
  // modification time and inode); none in a journal of the first version, which did not say.
  std::optional<FileStat> read;
  // The run that wrote the journal failed to move its copy into place and left the source only as
  // its backup.
  bool left = false;
};

class Journal final : public ReplacementJournal {
 public:
  // `projectDir` is where the record of the run's replacements goes (last_run.h).
  explicit Journal(std::filesystem::path file, std::filesystem::path projectDir = {})
      : file_(std::move(file)), projectDir_(std::move(projectDir)) {}
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // The record, with what the source is now, is written at once and on disk after FlushRecords.
  void Record(const char* source, const char* temp) override;
  bool FlushRecords() override;
  void Replaced(const char* source) override;
  // Before `source` and its backup are exchanged through `temp`: the backup goes to `temp`, the
  // source to the backup's name, then `temp` to the source's.
  void RecordSwap(const std::string& source, const std::string& temp);
  // After the run's last replacement: each folder where one happened is flushed, so that its moves
  // outlast a power cut before the run says it has finished; on the pool's threads when given.
  void FlushFolders(ThreadPool* pool = nullptr);
  // At the end of a run: the temporary copies it names are removed, then the journal itself,
  // unless the run left a source it names only as its backup or a copy cannot be removed. A
  // source that another program removed after the run had replaced it stays removed: the next
  // run does not put it back. False, with one line, when the journal cannot be removed.
  bool Close();

  const std::filesystem::path& file() const { return file_; }
  // The sources replaced or exchanged so far.
  const std::vector<std::string>& sources() const { return sources_; }
  // From here on a backup in the way of a replacement that no run made (the user's own) is kept
  // under the first free name of ".bak.1", ".bak.2"..., with one line, instead of being replaced.
  void KeepBackupsOfTheUser();
  // What the run does to the ID map, noted in the record so that --restore can undo it too.
  void NoteMapChange(MapChange change) { map_ = std::move(change); }
  // After the run's replacements: they become the project's record of the last run that rewrote
  // files. False, with one line, when it cannot be written.
  bool RecordRun();

 private:
  std::filesystem::path file_;
  LogFile out_;  // each record written before the copy it names is made, on disk before it moves
  void Append(const std::string& line, bool flush);
  struct Made {
    std::string temp;
    bool swap = false;
    std::optional<FileStat> read;  // as in JournalEntry
    bool replaced = false;         // the copy has taken the source's place
  };
  std::vector<std::string> sources_;
  std::vector<Made> made_;                   // beside each of sources_
  std::size_t next_ = 0;                     // where Replaced looks first: moves come in the records' order
  std::set<std::filesystem::path> folders_;  // not yet flushed
  std::filesystem::path projectDir_;
  std::optional<LastRun> keep_;  // the runs' record, while backups of the user's are kept
  std::optional<MapChange> map_;
  bool warned_ = false;  // that the runs' record cannot be read
  LastRun ReadRecord();
  void KeepBackup(const std::string& source);
  bool IsRunsBackup(std::size_t i) const;
};

// The largest journal that is read; a run of a million files writes a fifth of it.
constexpr std::uint64_t kJournalLimit = std::uint64_t{1} << 30;

// The entries a journal left by an earlier run holds; a last record cut short by a crash, all it
// holds being right so far, is passed over. Throws RunFailure when something other than a regular
// file stands at its name, it cannot be read, or it is damaged (a field that no run writes).
std::vector<JournalEntry> ReadJournal(const std::filesystem::path& file);

// Puts back each named source that the run left only as its backup (the backup is the source as
// the run read it, and the run's copy is still there or the run said it left the source so) and
// removes each named temporary copy; an exchange cut short is undone before its second move and
// finished after it. One line each on standard output; then the journal is removed. A source
// missing otherwise was removed by someone else, and stays so. The number of files healed.
//
// A journal comes with the project and may have been planted: it is acted on only where each
// entry names a source inside `projectDir`, reached through no link, and a temporary copy of the
// run's own name beside it. Otherwise, or when a file cannot be put back, nothing more is done,
// the journal stays for the user to look at, and RunFailure says why.
int HealJournal(const std::filesystem::path& file, const std::filesystem::path& projectDir);
// The same checks without acting: why `entry` would be refused, or empty.
std::string RefusalOf(const JournalEntry& entry, const std::filesystem::path& projectDir);

}  // namespace velomark::records
