// The record of the last run that rewrote files, and of the backups that runs made.
#include "records/last_run.h"

#include <cstdio>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/native_path.h"
#include "project/project_files.h"
#include "records/length_fields.h"

namespace velomark::records {
namespace fs = std::filesystem;

namespace {

// Version 2 added the map's change ("m" line); a record of version 1 is read as one without it.
constexpr std::string_view kHeader = "velomark-last-run 2\n";
// Must stay as long as kHeader: ReadLastRun cuts kHeader.size() bytes off the text whichever of
// the two it found.
constexpr std::string_view kEarlierHeader = "velomark-last-run 1\n";

// A map's hash as the record writes it: sixteen hexadecimal digits.
std::string HashText(std::uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Takes only what HashText writes, so capital digits are refused; "00000000000000ff" gives 255. On
// false, `hash` may hold a partial value.
bool HashOf(const std::string& text, std::uint64_t& hash) {
  if (text.size() != 16) return false;
  hash = 0;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    hash = hash << 4 | static_cast<std::uint64_t>(digit);
  }
  return true;
}

std::string Relative(const fs::path& projectDir, const fs::path& file) { return project::LocationOf(file, projectDir); }

void Put(std::string& out, char kind, const RecordedFile& file) {
  out += kind;
  out += ' ';
  out += LengthField(file.relative);
  out += StatFields(file.stat);
  out += '\n';
}

}  // namespace

// Each number has its space in front, so the result goes straight after a length field: size 7,
// modified 5 and inode 9 give " 7 5 9". ReadStatFields must take them in the same order, for the
// journal's records as well as these.
std::string StatFields(const FileStat& stat) {
  std::string out;
  for (long long n :
       {static_cast<long long>(stat.size), static_cast<long long>(stat.modified), static_cast<long long>(stat.inode)})
    out += ' ' + std::to_string(n);
  return out;
}

bool ReadStatFields(LengthFields& in, FileStat& stat) {
  return in.Take(' ') && in.Number(stat.size) && in.Take(' ') && in.Number(stat.modified) && in.Take(' ') &&
         in.Number(stat.inode);
}

// The change time is left out because a rename alters it: a source moved to its ".bak" name must
// still compare equal here.
bool SameFile(const FileStat& a, const FileStat& b) {
  return a.size == b.size && a.modified == b.modified && a.inode == b.inode;
}

// A missing record is an empty one without a problem. Damage anywhere discards the entries already
// read too, so a caller gets the whole list or none.
LastRun ReadLastRun(const fs::path& projectDir) {
  LastRun record;
  const OwnFileText read = ReadOwnFile(projectDir / kLastRunName, kLastRunLimit);
  if (read.result == OwnFileText::Result::kMissing) return record;
  if (read.result != OwnFileText::Result::kRead) {
    record.problem = read.problem;
    return record;
  }
  const std::string_view start = std::string_view(read.text).substr(0, kHeader.size());
  if (start != kHeader && start != kEarlierHeader) {
    record.problem = "is not a record that this version of velomark writes";
    return record;
  }
  LengthFields in(std::string_view(read.text).substr(kHeader.size()));
  while (!in.AtEnd()) {
    if (in.Take('m')) {
      // "m HAD BEFORE AFTER": whether there was a map, its text before and the hash of the one written.
      MapChange map;
      std::uint64_t had = 0;
      std::string before, after;
      // The text before is present, though empty, even when HAD is 0. A second "m" line counts as
      // damage.
      if (!in.Take(' ') || !in.Number(had) || had > 1 || !in.Take(' ') || !in.Next(before) || !in.Take(' ') ||
          !in.Next(after, 16) || !HashOf(after, map.after) || !in.Take('\n') || record.map)
        return LastRun{{}, {}, std::nullopt, "is damaged"};
      // HAD keeps a map that was empty apart from no map at all.
      if (had) map.before = std::move(before);
      record.map = std::move(map);
      continue;
    }
    RecordedFile file;
    const bool rewritten = in.Take('r');
    if ((!rewritten && !in.Take('b')) || !in.Take(' ') || !in.Next(file.relative) || !ReadStatFields(in, file.stat) ||
        !in.Take('\n'))
      return LastRun{{}, {}, std::nullopt, "is damaged"};
    // An entry whose path does not pass this check is dropped silently, and the rest of the record
    // still counts.
    if (project::BelowWithoutLinks(projectDir, file.relative))
      (rewritten ? record.rewritten : record.backups).push_back(std::move(file));
  }
  return record;
}

// The name itself is looked at, so a link put there since fails even if it leads to an identical
// file.
bool StillAsRecorded(const fs::path& projectDir, const RecordedFile& file) {
  const std::optional<fs::path> path = project::BelowWithoutLinks(projectDir, file.relative);
  std::error_code ec;
  if (!path || fs::symlink_status(*path, ec).type() != fs::file_type::regular) return false;
  const std::optional<FileStat> now = StatFile(*path);
  return now && SameFile(*now, file.stat);
}

// A backup edited since its run no longer matches its entry, so it counts as the user's and
// KeepBackup moves it aside.
bool MadeByARun(const LastRun& record, const fs::path& projectDir, const fs::path& backup) {
  const std::string relative = Relative(projectDir, backup);
  for (const RecordedFile& made : record.backups)
    if (made.relative == relative) return StillAsRecorded(projectDir, made);
  return false;
}

std::uint64_t MapTextHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  // Bytes are taken as unsigned, so that text beyond ASCII hashes alike whether or not plain char
  // is signed. Records on disk hold these hashes: another formula would no longer match them.
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

bool RecordLastRun(const fs::path& projectDir, const std::vector<std::string>& sources, const LastRun& before,
                   const std::optional<MapChange>& map) {
  // A run that replaced nothing leaves the earlier record standing.
  if (sources.empty()) return true;
  std::string text(kHeader);
  if (map)
    text += "m " + std::to_string(map->before ? 1 : 0) + " " + LengthField(map->before.value_or("")) + " " +
            LengthField(HashText(map->after)) + "\n";
  std::set<std::string> backups;
  // The set gives a source named twice only one pair of lines.
  for (const std::string& source : std::set<std::string>(sources.begin(), sources.end())) {
    const fs::path path(PathFromUtf8(source));
    for (const auto& [kind, file] : {std::pair{'r', path}, std::pair{'b', fs::path(PathFromUtf8(source + ".bak"))}}) {
      // The files are measured as they stand now, so this has to come after the run's last
      // replacement.
      const std::optional<FileStat> stat = StatFile(file);
      if (!stat) continue;
      RecordedFile recorded{Relative(projectDir, file), *stat};
      if (!project::BelowWithoutLinks(projectDir, recorded.relative)) continue;
      if (kind == 'b') backups.insert(recorded.relative);
      Put(text, kind, recorded);
    }
  }
  // Writing replaces the whole file, so earlier runs' backups are carried over: if one run made
  // a.c.bak and the next rewrites only b.c, a.c.bak keeps its line. One measured above is not
  // repeated, and one changed since is dropped.
  for (const RecordedFile& made : before.backups)
    if (!backups.count(made.relative) && StillAsRecorded(projectDir, made)) Put(text, 'b', made);
  return WriteFileAtomically(projectDir / kLastRunName, text);
}

}  // namespace velomark::records
