// Reads the ID map's text, in any JSON layout, and also as git leaves it after a merge that
// stopped on it: with conflict markers, read as both of its sides.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/id_map.h"

namespace velomark::records {

// The map that `text` holds; `conflicted` when it had conflict markers, and then its entries are
// those of either side, each once. Throws CommandError naming `name`, the line and, for JSON that
// does not parse, the column, when the text (or either side) is no map of this version.
IdMap ParseIdMap(std::string_view text, const std::string& name);

// The entries of `a`, then those of `b` that `a` does not hold.
std::vector<MapEntry> EntriesOfEither(const std::vector<MapEntry>& a, const std::vector<MapEntry>& b);

}  // namespace velomark::records
