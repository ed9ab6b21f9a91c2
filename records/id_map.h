// The ID map, velomark-ids.json: which statement of the project holds which ID.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "numbering/statement.h"
#include "project/project_files.h"
#include "records/state.h"
#include "stable/stable_step.h"

namespace velomark::records {

struct MapEntry {
  StatementKind kind = SK_TRACE;
  int id = 0;
  std::string file;  // '/'-separated, relative to the project directory; the name's bytes
  unsigned line = 0;
  std::string text;  // the source's bytes
  auto operator<=>(const MapEntry&) const = default;
};

struct IdMap {
  std::vector<MapEntry> entries;
  // The last statement that held each ID that no statement holds now, oldest first: a capture
  // from an older firmware still decodes, and the ID is given again only when no other is free.
  std::vector<MapEntry> retired;
  int traceInUse = 0;
  int logInUse = 0;
  bool conflicted = false;  // read from a file with git's conflict markers, as both of its sides
};

inline constexpr int kMapVersion = 1;

// The largest map that is read: a map of every ID in use, each statement's text at its longest
// and both sides of a conflict, is some 2 MiB.
inline constexpr std::uint64_t kMapLimit = std::uint64_t{8} << 20;

// The previous map, or nullopt when there is none. Throws CommandError for one that is refused
// (not a regular file, larger than kMapLimit) or is not a map of this version, and
// RunFailure for one that the disk fails to give. A map with merge conflicts is read as both of its sides.
std::optional<IdMap> ReadIdMap(const std::filesystem::path& file);

// The map that `text` holds; `conflicted` when it had conflict markers, and then its entries are
// those of either side, each once. Throws CommandError naming `name`, the line and, for JSON that
// does not parse, the column, when the text (or either side) is no map of this version.
IdMap ParseIdMap(std::string_view text, const std::string& name);

// The entries of `a`, then those of `b` that `a` does not hold.
std::vector<MapEntry> EntriesOfEither(const std::vector<MapEntry>& a, const std::vector<MapEntry>& b);

// `retired` less the entries whose kind and ID one of `statements` holds.
std::vector<MapEntry> StillRetired(const std::vector<MapEntry>& retired, const std::vector<MapEntry>& statements);

// The map's fingerprint: FNV-1a (32 bits) over its statements in the order of kind (__TRACE first),
// ID, file and text, each as its kind's name, its ID in decimal, its file and its text, every one
// followed by a NUL byte. Lines do not count, so that an edit elsewhere in a file keeps it.
std::uint32_t MapFingerprint(std::vector<MapEntry> statements);
// "0x" and eight lowercase hexadecimal digits.
std::string FingerprintText(std::uint32_t fingerprint);

// The map's text: entries sorted by kind (__TRACE first) and ID, LF line ends.
std::string IdMapText(IdMap map);

// Writes `text` unless the file already holds it, through a temporary file moved into place.
// False when it could not be written.
bool WriteIfChanged(const std::filesystem::path& file, const std::string& text);
// Whether `file` holds `text`; false when it is missing, refused or cannot be read.
bool Holds(const std::filesystem::path& file, const std::string& text);

// The C header that names the map's fingerprint for the firmware (--id-header).
std::string IdHeaderText(std::uint32_t fingerprint);

// A JSON string literal of `bytes` to be read by people: a byte that is not UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view bytes);


// The map that the last run wrote, as this run sees it: the entries of files that the run scans
// give way to what the scan finds; the others still hold their IDs.
class PreviousMap {
 public:
  // Reads `file` (none: the run keeps no map) and notes which of its files `scan` holds. A map that
  // cannot be read is ignored with a warning.
  // `leftOut` are files of the project the run leaves out (git ignores them): their entries go.
  // Given the project directory, an entry that names a scanned file in another spelling of its
  // name (where names ignore case) is that file's.
  static PreviousMap Read(const std::optional<std::filesystem::path>& file, const ScanResult& scan, ThreadPool& pool,
                          const std::vector<std::string>& leftOut = {}, const std::filesystem::path& projectDir = {});
  // The map had merge conflicts: it was read as both of its sides.
  bool Conflicted() const { return map_ && map_->conflicted; }

  // The IDs held outside the run's files: `objects` (the objects of the database's other sources)
  // less those the map gives to a scanned file, then `libraries` (built elsewhere: they hold their
  // IDs whatever the map says), then the map's entries for files that are not scanned but exist.
  stable::Reservations Reserve(const stable::Reservations& objects, const stable::Reservations& libraries,
                               const std::filesystem::path& projectDir) const;
  // Which statement of the scanned files the map gives each ID to.
  stable::Claims Claims() const;

  // The map after the plan: every planned statement of `files` (only those that keep their ID
  // when `heldOnly`), and the entries of files that are not scanned and still exist.
  IdMap Next(const std::vector<stable::ScannedFile>& files, bool heldOnly, const stable::StableSummary& summary,
             const std::filesystem::path& projectDir) const;
  // Brings the map at `file`, named `name` in messages, up to `next`, the map after the plan
  // (Next): writes it unless it holds that text already, and says so when the previous one had
  // merge conflicts; or, for --check, says on standard output how it differs, a line for each
  // difference up to a limit. False when the map could not be written, or differs.
  // kHeldOnly: after a restore, only the statements that keep their IDs.
  enum class Update { kWrite, kHeldOnly, kCheck };
  bool Settle(const std::filesystem::path& file, const std::string& name, const IdMap& next, Update update) const;

 private:
  bool Matches(const std::filesystem::path& file, const std::string& name, const IdMap& next) const;
  bool Scanned(const std::string& file) const { return scanned_.count(file) != 0; }
  bool ExistsUnscanned(const MapEntry& e, const std::filesystem::path& projectDir) const;

  std::optional<IdMap> map_;
  bool unreadable_ = false;                  // there is a file, but not a map that can be read
  std::unordered_set<std::string> scanned_;  // the map's files that are among the run's files
  std::unordered_set<std::string> leftOut_;  // the map's files that the run leaves out
};

}  // namespace velomark::records
