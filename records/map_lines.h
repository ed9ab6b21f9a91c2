// The lines of a map's statements, found in the sources the map describes: the committed map
// names each statement by its file and text, and a reader needs its line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/map_format.h"

namespace velomark::records {

// The bytes of a file that the map names (its '/'-separated name relative to the project
// directory), or nullopt when it cannot be read there.
using SourceReader = std::function<std::optional<std::string>(const std::string& file)>;

// Gives each entry whose line is 0 the line of its statement in the file that `read` gives: the
// statement of the same kind and text; where several share them, the k-th for the k-th such entry
// of the file in the order of IDs. An entry whose statement is not found keeps 0. Returns how many
// entries were found.
std::size_t LocateLines(std::vector<MapEntry>& entries, const SourceReader& read);

// Reads files below `projectDir` on disk: a relative name without ".." whose folders are folders
// and whose file is a regular one, none of them links. Anything else, and a file larger than
// 64 MiB, is not read.
SourceReader ProjectSources(const std::filesystem::path& projectDir);

}  // namespace velomark::records
