// The ID map's format, velomark-ids.json: which statement of the project holds which ID, its
// text as a run writes it (a table of every ID, which git merges as text), and its reading in any
// layout, of either version and as git leaves it conflicted.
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
  // 0 where it is not known: the map holds no line of a statement that holds its ID, since every
  // edit above it would change the map. A scan gives it; LocateLines finds it in the sources.
  unsigned line = 0;
  std::string text;  // the source's bytes
  // A retired entry's place in the order of retirement, 1 the oldest (several may share one,
  // after branches that each retired one were merged); 0 for a statement's entry.
  unsigned retired = 0;
  auto operator<=>(const MapEntry&) const = default;
};

// Whether two entries name one statement with one ID: kind, ID, file and text, whatever their
// lines and places in the order of retirement.
bool SameStatement(const MapEntry& a, const MapEntry& b);

// The versions of the format: the first held each statement's line and counts of the IDs in use,
// the second holds a table of every ID. Both are read; a run writes the second.
inline constexpr int kEarlierMapVersion = 1;
inline constexpr int kMapVersion = 2;

struct IdMap {
  std::vector<MapEntry> entries;
  // The last statement that held each ID that no statement holds now, in the order of retirement
  // (then of kind and ID): a capture from an older firmware still decodes, and the ID is given
  // again only when no other is free.
  std::vector<MapEntry> retired;
  bool conflicted = false;    // read from a file with git's conflict markers, as both of its sides
  int version = kMapVersion;  // the version read (the earlier one where either side had it)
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

// The map that `text` holds, of either version; `conflicted` when it had conflict markers, and then
// its entries are those of either side, each once. Members it does not know are passed over. Throws
// CommandError naming `name`, the line and, for JSON that does not parse, the column, when the text
// (or either side) is no map of a version it reads.
IdMap ParseIdMap(std::string_view text, const std::string& name);

// The entries of `a`, then those of `b` that `a` does not hold (as SameStatement tells them).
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

// The map's text, of this version: every ID of each kind (__TRACE first) in order, two lines each,
// the first of which never changes: so two branches that give different IDs change lines that git
// merges apart. An ID of several entries has one element for each, consecutively. LF line ends.
std::string IdMapText(IdMap map);

// The retired entries of either list, each statement once, with the earlier place in the order of
// retirement where both have it; in that order.
std::vector<MapEntry> RetiredOfEither(const std::vector<MapEntry>& a, const std::vector<MapEntry>& b);
// Puts retired entries in the order of retirement, then of kind (__TRACE first), ID, file and text.
void SortRetired(std::vector<MapEntry>& retired);

// Whether a file's text is `text`, or `text` with CR LF line ends where it has LF.
bool SameButLineEnds(std::string_view onDisk, std::string_view text);

// Writes `text` unless the file already holds it (with either line ends), through a temporary file moved into place.
// False when it could not be written.
bool WriteIfChanged(const std::filesystem::path& file, const std::string& text);
// Whether `file` holds `text`, with either line ends; false when it is missing, refused or cannot be read.
bool Holds(const std::filesystem::path& file, const std::string& text);

// The C header that names the map's fingerprint for the firmware (--id-header).
std::string IdHeaderText(std::uint32_t fingerprint);

// A JSON string literal of `bytes` to be read by people: a byte that is not UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view bytes);

}  // namespace velomark::records
