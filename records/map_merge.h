// git's merge of the ID map: the entries of both sides, so that a merge never stops on the map.
#pragma once

#include <filesystem>

#include "records/map_format.h"

namespace velomark::records {

// The entries that either side holds, less those of `base` that one side has deleted; an entry is
// its kind, ID, file and text, whatever its line. An ID that the sides give to different statements
// keeps both entries: the next run settles them. The retired entries are those of either side, each
// with its earlier place in the order of retirement, less those whose ID a statement holds.
IdMap MergeIdMaps(const IdMap& base, const IdMap& ours, const IdMap& theirs);

// Merges the three versions of the map that git names into `ours`. A file that is missing or
// empty holds no entries; one with conflicts, those of both its sides. Throws CommandError for a
// file that is no map, leaving `ours` as it was; false when `ours` cannot be written.
bool MergeMapFiles(const std::filesystem::path& base, const std::filesystem::path& ours,
                   const std::filesystem::path& theirs);

}  // namespace velomark::records
