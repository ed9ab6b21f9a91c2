// The ID map, velomark-ids.json: which statement of the project holds which ID.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "numbering/statement.h"

namespace velomark::records {

struct MapEntry {
  StatementKind kind = SK_TRACE;
  int id = 0;
  std::string file;  // '/'-separated, relative to the project directory
  unsigned line = 0;
  std::string text;
};

struct IdMap {
  std::vector<MapEntry> entries;
  int traceInUse = 0;
  int logInUse = 0;
};

inline constexpr int kMapVersion = 1;

// The previous map, or nullopt when there is none. Throws CommandError for one that cannot be
// read or is not a map of this version.
std::optional<IdMap> ReadIdMap(const std::filesystem::path& file);

// The map's text: entries sorted by kind (__TRACE first) and ID, LF line ends.
std::string IdMapText(IdMap map);

// Writes `text` unless the file already holds it, through a temporary file moved into place.
// False when it could not be written.
bool WriteIfChanged(const std::filesystem::path& file, const std::string& text);
// The same without the comparison, for a text that is known to differ.
bool WriteAtomically(const std::filesystem::path& file, const std::string& text);

// A JSON string literal of `bytes`; bytes that are not UTF-8 become \u00XX.
std::string JsonString(std::string_view bytes);

}  // namespace velomark::records
