// .velomark-last-run in the project directory: the files that the last run to rewrite any left
// behind, as it left them, for --restore to undo exactly that run; and the backups that runs
// made, so that a ".bak" the user made is never taken for one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_stat.h"
#include "records/length_fields.h"

namespace velomark::records {

inline constexpr char kLastRunName[] = ".velomark-last-run";
// The largest record that is read; one of a million files is some 100 MB.
inline constexpr std::uint64_t kLastRunLimit = std::uint64_t{256} << 20;

struct RecordedFile {
  std::string relative;  // '/'-separated, below the project directory
  FileStat stat;
  bool operator==(const RecordedFile&) const = default;
};

// What the last run that rewrote files did to the ID map: its text before (none: there was no
// map), and a hash of the text it wrote, so that --restore gives back the map as it was only while
// the map is still that run's.
struct MapChange {
  std::optional<std::string> before;
  std::uint64_t after = 0;
  bool operator==(const MapChange&) const = default;
};

// The hash of a map's text that a MapChange keeps: FNV-1a of 64 bits.
std::uint64_t MapTextHash(std::string_view text);

struct LastRun {
  std::vector<RecordedFile> rewritten;  // by the last run that rewrote files
  std::vector<RecordedFile> backups;    // made by runs, and as they made them
  std::optional<MapChange> map;         // where the run noted it
  // Why a record that stands there cannot be read or trusted, to follow its name in a message;
  // empty when it was read or there is none. Then which backups runs made is not known.
  std::string problem;
};

// The record in `projectDir`; empty where there is none or it cannot be trusted. An entry that
// names a path outside the project, or through a link, is dropped: a clone may hold any record.
LastRun ReadLastRun(const std::filesystem::path& projectDir);

// After a run that rewrote `sources` (absolute paths, each now beside its backup): they become the
// record's rewritten files, their backups join those of `before`, the record read earlier, that
// are still as they were made. False when the record cannot be written.
bool RecordLastRun(const std::filesystem::path& projectDir, const std::vector<std::string>& sources,
                   const LastRun& before, const std::optional<MapChange>& map = std::nullopt);

// A stat as the record files write it, " size modified inode", and read back.
std::string StatFields(const FileStat& stat);
bool ReadStatFields(LengthFields& in, FileStat& stat);

// Whether two stats are of one file, unchanged: size, modification time and inode. A rename
// changes the change time, and runs rename.
bool SameFile(const FileStat& a, const FileStat& b);

// The file at `relative` below `projectDir`, when it is still as recorded.
bool StillAsRecorded(const std::filesystem::path& projectDir, const RecordedFile& file);

// Whether `backup` (absolute) is one that a run made and that has not changed since.
bool MadeByARun(const LastRun& record, const std::filesystem::path& projectDir, const std::filesystem::path& backup);

}  // namespace velomark::records
