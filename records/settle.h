// Who keeps an ID that several statements hold, as git's history of the map tells it: the one the
// main line holds, then the one whose entry was committed first. The plan stays a function of
// values; this only ranks the claims it is given.
#pragma once

#include <filesystem>
#include <vector>

#include "stable/plan.h"
#include "stable/scan_file.h"

namespace velomark::records {

// Ranks the claims on each ID that two or more statements of `files` hold (placeholders apart):
// a statement whose entry (kind, ID, file and text, not the line) the main line's map holds
// (`git config velomark.mainline`, else origin/HEAD, main or master), then the one whose entry a
// commit of the map at `mapFile` reachable from HEAD (and MERGE_HEAD) held first. Such a statement
// that `claims` does not name gets a claim of its own. Without git, outside a work tree, with a
// map that git does not track or with nothing contested, `claims` stays as it is: the first by
// path keeps the ID.
void RankContested(stable::Claims& claims, const std::vector<stable::ScannedFile>& files,
                   const std::filesystem::path& mapFile);

}  // namespace velomark::records
