// The ID map's format, velomark-ids.json: which statement of the project holds which ID, its
// text as a run writes it, and its reading in any layout and as git leaves it conflicted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "numbering/statement.h"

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

// The largest map that is read: a map of every ID in use, each statement's text at its longest
// and both sides of a conflict, is some 2 MiB.
inline constexpr std::uint64_t kMapLimit = std::uint64_t{8} << 20;

// The previous map, or nullopt when there is none. Throws CommandError for one that is refused
// (not a regular file, larger than kMapLimit) or is not a map of this version, and
// RunFailure for one that the disk fails to give. A map with merge conflicts is read as both of its sides.
std::optional<IdMap> ReadIdMap(const std::filesystem::path& file);
// The text of the map at `file` as it is, refused and failing as ReadIdMap.
std::optional<std::string> ReadMapText(const std::filesystem::path& file);

// The map that `text` holds; `conflicted` when it had conflict markers, and then its entries are
// those of either side, each once. Throws CommandError naming `name`, the line and, for JSON that
// does not parse, the column, when the text (or either side) is no map of this version.
IdMap ParseIdMap(std::string_view text, const std::string& name);

// The entries of `a`, then those of `b` that `a` does not hold.
std::vector<MapEntry> EntriesOfEither(const std::vector<MapEntry>& a, const std::vector<MapEntry>& b);

// `retired` less the entries whose kind and ID one of `statements` holds.
std::vector<MapEntry> StillRetired(const std::vector<MapEntry>& retired, const std::vector<MapEntry>& statements);

// The map's fingerprint: FNV-1a (32 bits) over its statements in the order of kind (__TRACE first),
// ID, file, ordinal and text, each as its kind's name, its ID in decimal, its file, its ordinal in
// decimal and its text, every one followed by a NUL byte. A statement's ordinal is its place among
// the given statements of its file, counted from 0 in the order of their lines (of one line, in the
// order of kind and ID): IDs swapped between two statements of one file change it, while an edit that
// moves lines keeps it. Entries whose line is not known (0) count first.
std::uint32_t MapFingerprint(std::vector<MapEntry> statements);
// The fingerprint as maps and firmware had it before ordinals counted: the same without them.
// Firmware in the field still sends it, so a decoder still finds a map's version by it.
std::uint32_t EarlierFingerprint(std::vector<MapEntry> statements);
// "0x" and eight lowercase hexadecimal digits.
std::string FingerprintText(std::uint32_t fingerprint);

// The map's text: entries sorted by kind (__TRACE first) and ID, LF line ends.
std::string IdMapText(IdMap map);
// Whether a map's text has no fingerprint: an earlier velomark wrote it, before there was one
// and a retired list.
bool WrittenBeforeFingerprints(std::string_view text);

// Writes `text` unless the file already holds it, through a temporary file moved into place.
// False when it could not be written.
bool WriteIfChanged(const std::filesystem::path& file, const std::string& text);
// Whether `file` holds `text`; false when it is missing, refused or cannot be read.
bool Holds(const std::filesystem::path& file, const std::string& text);

// The C header that names the map's fingerprint for the firmware (--id-header).
std::string IdHeaderText(std::uint32_t fingerprint);

// A JSON string literal of `bytes` to be read by people: a byte that is not UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view bytes);

}  // namespace velomark::records
