// What a run does with the ID map that the last run wrote: the IDs it reserves and claims for the
// plan, and the map it writes after the plan.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/thread_pool.h"
#include "records/map_format.h"
#include "records/state.h"
#include "stable/stable_step.h"

namespace velomark::records {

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

  // The IDs held outside the run's files: `objects` (objects of the database's other sources that
  // are older than their sources) less those the map gives to a scanned file, then `firm` (objects
  // built from their sources as they are, and libraries built elsewhere: they hold their IDs
  // whatever the map says), then the map's entries for files that are not scanned but exist.
  stable::Reservations Reserve(const stable::Reservations& objects, const stable::Reservations& firm,
                               const std::filesystem::path& projectDir) const;
  // Which statement of the scanned files the map gives each ID to.
  stable::Claims Claims() const;

  // The map after the plan: every planned statement of `files` with its line (only those that keep
  // their ID when `heldOnly`), the entries of files that are not scanned and still exist (whose
  // lines a map of this version does not know: 0), and the retired entries, those retired now after
  // the map's own.
  IdMap Next(const std::vector<stable::ScannedFile>& files, bool heldOnly,
             const std::filesystem::path& projectDir) const;
  // Brings the map at `file`, named `name` in messages, up to `next`, the map after the plan
  // (Next): writes it unless it holds that text already, and says so when the previous one had
  // merge conflicts; or, for --check, says on standard output how it differs, a line for each
  // difference up to a limit, whatever the lines, and for each ID the map gives to two statements.
  // A map of the earlier version that names what `next` does matches, with a line that says so.
  // False when the map could not be written, or differs.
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
