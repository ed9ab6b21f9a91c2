// The state file: what each file held when the last run saw it, so that a file whose size,
// times and inode are all unchanged is not read again, and the objects of the compilation
// database's sources that were not among the run's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/file_stat.h"
#include "stable/held_statement.h"

namespace velomark::cli {

struct KnownFile {
  std::string_view path;  // as the messages name it; in the state's text
  FileStat stat;
  std::uint32_t statements = kNone;  // in State::statements; most files hold none
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
};

// What the run knew of the compilation database: when it is the same file and the run has the
// same files, the objects of its other sources are these.
struct DatabaseSeen {
  bool present = false;
  FileStat stat;
  std::uint64_t filesFingerprint = 0;  // of the run's files, in their order
  bool operator==(const DatabaseSeen&) const = default;
};

struct State {
  std::shared_ptr<const std::string> text;  // the file as read; the records' paths point into it
  std::vector<KnownFile> files;    // in the order written
  std::unordered_map<std::string_view, KnownFile> newer;  // records added later, which win
  std::vector<std::vector<stable::HeldStatement>> statements;
  DatabaseSeen database;
  std::vector<std::pair<std::string, std::string>> otherObjects;  // UTF-8 source keys and objects
  std::uint64_t checksum = 0;      // of the text that was read, before its "end" line
  std::size_t records = 0;         // file records in it, newer ones for a file included

  // The record for `path`; `hint` is where it stands when the files come in the order written.
  // Not for several threads at once: the first miss builds an index.
  const KnownFile* Find(std::string_view path, std::size_t hint) const;
  const std::vector<stable::HeldStatement>& StatementsOf(const KnownFile& file) const;

 private:
  mutable std::unordered_map<std::string_view, std::size_t> index_;  // built on the first miss
};

inline constexpr int kStateVersion = 2;

// The state, or nullopt when there is none or it cannot be trusted as a whole; `problem` then
// says why (empty when the file is simply missing).
std::optional<State> ReadState(const std::filesystem::path& file, std::string& problem);

// The fingerprint of a run's files for DatabaseSeen.
class FilesFingerprint {
 public:
  void Add(std::string_view key);
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 14695981039346656037ull;
};

// Puts the text of a state together, file by file, in the order they are given.
class StateWriter {
 public:
  StateWriter(const DatabaseSeen& database, const std::vector<std::pair<std::string, std::string>>& otherObjects);
  // For records to add to a state that was read: the newer record of a file wins.
  StateWriter();
  void File(std::string_view path, const FileStat& stat, const std::vector<stable::HeldStatement>& statements);
  // The text, with its checksum.
  std::string Finish();
  // Adds the records to `file`, read as `state`, continuing its checksum, by way of a temporary
  // copy moved into place; false when the file is no longer the one that was read or cannot be
  // written.
  bool AppendTo(const std::filesystem::path& file, const State& state);

 private:
  std::string out_;
};

}  // namespace velomark::cli
