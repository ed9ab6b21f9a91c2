// The state file: what each file held when the last run saw it, so that a file whose size,
// times and inode are all unchanged is not read again, and the compilation database's objects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include "cli/file_stat.h"
#include "stable/held_statement.h"

namespace velomark::cli {

struct KnownFile {
  FileStat stat;
  std::vector<stable::HeldStatement> statements;
};

struct State {
  std::unordered_map<std::string, KnownFile> files;  // by the path as the messages name it
  FileStat databaseStat;
  std::vector<std::pair<std::string, std::string>> objects;  // the database's, when it has not changed
  std::uint64_t checksum = 0;  // of the text that was read, before its "end" line
  std::size_t records = 0;     // file records in it, newer ones for a file included
};

inline constexpr int kStateVersion = 1;

// The state, or nullopt when there is none or it cannot be trusted as a whole; `problem` then
// says why (empty when the file is simply missing).
std::optional<State> ReadState(const std::filesystem::path& file, std::string& problem);

// Puts the text of a state together, file by file, in the order they are given.
class StateWriter {
 public:
  StateWriter(const FileStat& databaseStat, const std::vector<std::pair<std::string, std::string>>& objects);
  // For records to add to a state that was read: the newer record of a file wins.
  StateWriter();
  void File(const std::string& path, const FileStat& stat, const std::vector<stable::HeldStatement>& statements);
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
