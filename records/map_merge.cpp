// The three-way merge of the ID map's entries, and merge-map's files.
#include "records/map_merge.h"

#include <bitset>
#include <set>
#include <system_error>

#include "numbering/statement.h"
#include "records/map_format.h"

namespace velomark::records {
namespace fs = std::filesystem;

namespace {

// What git gives for a map that a side does not have is an empty file.
IdMap ReadVersion(const fs::path& file) {
  std::error_code ec;
  if (fs::file_size(file, ec) == 0 && !ec) return {};
  return ReadIdMap(file).value_or(IdMap{});
}

}  // namespace

IdMap MergeIdMaps(const IdMap& base, const IdMap& ours, const IdMap& theirs) {
  const std::set<MapEntry> inBase(base.entries.begin(), base.entries.end());
  const std::set<MapEntry> inOurs(ours.entries.begin(), ours.entries.end());
  const std::set<MapEntry> inTheirs(theirs.entries.begin(), theirs.entries.end());
  IdMap merged;
  std::bitset<kIdSlots> inUse[2];
  for (const MapEntry& e : EntriesOfEither(ours.entries, theirs.entries)) {
    // An entry of the base that one side no longer holds was deleted there.
    if (inBase.count(e) && !(inOurs.count(e) && inTheirs.count(e))) continue;
    merged.entries.push_back(e);
    inUse[e.kind == SK_TRACE].set(static_cast<std::size_t>(e.id));
  }
  // A statement deleted on one side was retired there; an ID given again on the other is held.
  merged.retired = StillRetired(EntriesOfEither(ours.retired, theirs.retired), merged.entries);
  merged.traceInUse = static_cast<int>(inUse[1].count());
  merged.logInUse = static_cast<int>(inUse[0].count());
  return merged;
}

bool MergeMapFiles(const fs::path& base, const fs::path& ours, const fs::path& theirs) {
  const IdMap merged = MergeIdMaps(ReadVersion(base), ReadVersion(ours), ReadVersion(theirs));
  return WriteIfChanged(ours, IdMapText(merged));
}

}  // namespace velomark::records
