// The state file: what each file held when the last run saw it, so that a file whose size,
// times and inode are all unchanged is not read again, and the objects of the compilation
// database's sources that were not among the run's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_stat.h"
#include "project/ignored_files.h"
#include "stable/held_statement.h"
#include "stable/scan_cache.h"

namespace velomark::records {

// A state file larger than this is not read, as no project of up to four million files needs one.
constexpr std::uint64_t kStateLimit = std::uint64_t{512} << 20;

// A record of the state is the scan's record of a file: its pathHash is PathHash of the path, its
// statementList an index in State::statements.
using stable::KnownFile;

std::uint64_t PathHash(std::string_view path);

// What the run knew of the compilation database: when it is the same file and the run has the
// same files, the objects of its other sources are these.
struct DatabaseSeen {
  bool present = false;
  FileStat stat;
  std::uint64_t filesFingerprint = 0;  // of the run's files, in their order
  bool operator==(const DatabaseSeen&) const = default;
};

// Git's answer and what decided it are the project's (DecideIgnored); the state keeps them.
using project::IgnoresSeen;
using project::RuleFile;

// The state is written whole now and then; the records of files that changed since are kept
// beside it, in a small file of their own (AddedFile), so that an edit need not copy it all.
struct State {
  std::string addedRecords;                            // the added records' text, which more are added to
  std::vector<KnownFile> files;                        // in the order written
  std::unordered_map<std::uint64_t, KnownFile> newer;  // records added later, which win; by path hash
  std::vector<std::vector<stable::HeldStatement>> statements;
  DatabaseSeen database;
  std::vector<std::pair<std::string, std::string>> otherObjects;  // UTF-8 source keys and objects
  IgnoresSeen ignores;
  std::uint64_t checksum = 0;  // of the state's text, before its "end" line
  std::size_t records = 0;     // file records in it, newer ones for a file included

  // The record for the path whose PathHash is `pathHash`; `hint` is where it stands when the
  // files come in the order written. Not for several threads at once: the first miss builds an
  // index.
  const KnownFile* Find(std::uint64_t pathHash, std::size_t hint) const;
  // The same where it needs no index (a newer record, or the record at `hint`), so that many
  // threads may ask at once; false where Find must look further.
  bool FindWhere(std::uint64_t pathHash, std::size_t hint, const KnownFile*& found) const;
  const std::vector<stable::HeldStatement>& StatementsOf(const KnownFile& file) const;

 private:
  mutable std::unordered_map<std::uint64_t, std::size_t> index_;  // built on the first miss
};

inline constexpr int kStateVersion = 4;

// The state is read this much at a time, never held whole.
constexpr std::size_t kStateChunk = std::size_t{1} << 20;

// The state with the records added to it, or nullopt when there is none or it cannot be trusted
// as a whole; `problem` then says why (empty when the file is simply missing). It is read
// `chunk` bytes at a time (more for a record that is larger).
std::optional<State> ReadState(const std::filesystem::path& file, std::string& problem,
                               std::size_t chunk = kStateChunk);

// What the state `file` says of the database in its first lines, unchecked: a guess, before the
// state is read, of whether the database will have to be read.
std::optional<DatabaseSeen> PeekDatabase(const std::filesystem::path& file);

// Where the records added to the state `file` are kept.
std::filesystem::path AddedFile(const std::filesystem::path& file);

// The fingerprint of a run's files for DatabaseSeen: a hash of each file's key, then of those in
// the run's order, so that the keys can be hashed on many threads.
class FilesFingerprint {
 public:
  static std::uint64_t OfKey(std::string_view key);
  void Add(std::uint64_t keyHash);
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 14695981039346656037ull;
};

// Puts the text of a state together, file by file, in the order they are given.
class StateWriter {
 public:
  StateWriter(const DatabaseSeen& database, const std::vector<std::pair<std::string, std::string>>& otherObjects,
              const IgnoresSeen& ignores);
  // For records to add to a state that was read: the newer record of a file wins.
  StateWriter();
  ~StateWriter();
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;
  StateWriter(StateWriter&& other) noexcept;

  // From here on a whole state's text goes to a temporary file beside `file` as it grows, rather
  // than being held until WriteTo; false when that file cannot be made.
  bool StreamTo(const std::filesystem::path& file);
  void File(std::string_view path, const FileStat& stat, const std::vector<stable::HeldStatement>& statements);
  // The text, with its checksum (not when streamed).
  std::string Finish();
  // Writes the state `file` whole, in place of any records added to it; when streamed, `file` is
  // the one given to StreamTo.
  bool WriteTo(const std::filesystem::path& file);
  // Adds the records to those added to `state`, read from `file`: the added records' file is
  // written again, by way of a temporary file moved into place; false when it cannot be.
  bool AddTo(const std::filesystem::path& file, const State& state);

 private:
  void Flush(bool all);

  std::string out_;
  std::uint64_t checksum_;  // of what has gone to the stream
  AtomicFile stream_;       // removed with the writer unless WriteTo puts it in place
};

}  // namespace velomark::records
