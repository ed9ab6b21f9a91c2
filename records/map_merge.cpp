// The three-way merge of the ID map's entries, and merge-map's files.
#include "records/map_merge.h"

#include <algorithm>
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
  // An entry is its statement and ID: a line that one side moved (a map of the earlier version
  // holds lines) is no change.
  auto holds = [](const IdMap& map, const MapEntry& e) {
    return std::any_of(map.entries.begin(), map.entries.end(),
                       [&](const MapEntry& other) { return SameStatement(e, other); });
  };
  IdMap merged;
  for (const MapEntry& e : EntriesOfEither(ours.entries, theirs.entries)) {
    // An entry of the base that one side no longer holds was deleted there.
    if (holds(base, e) && !(holds(ours, e) && holds(theirs, e))) continue;
    merged.entries.push_back(e);
    merged.entries.back().line = 0;
  }
  // A statement deleted on one side was retired there; an ID given again on the other is held.
  merged.retired = StillRetired(RetiredOfEither(ours.retired, theirs.retired), merged.entries);
  return merged;
}

bool MergeMapFiles(const fs::path& base, const fs::path& ours, const fs::path& theirs) {
  const IdMap merged = MergeIdMaps(ReadVersion(base), ReadVersion(ours), ReadVersion(theirs));
  return WriteIfChanged(ours, IdMapText(merged));
}

}  // namespace velomark::records
