// What a run does with the previous ID map: its entries give way to what the scan finds in the
// run's files, and hold their IDs for the others.
#include "records/previous_map.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdio>
#include <map>
#include <system_error>
#include <tuple>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include "numbering/statement.h"
#include "base/error_code.h"
#include "platform/native_path.h"
#include "base/command_error.h"
#include "project/normal_paths.h"
#include "project/project_files.h"
#include "stable/rewrite.h"

namespace velomark::records {
namespace fs = std::filesystem;

namespace {

// Whether an entry's name leads out of the project directory: absolute, or through "..". Such an
// entry holds an ID only for a file the run scans (a database's source outside the project); the
// run never looks at the name otherwise.
bool LeadsOutside(const std::string& file) {
  const fs::path path(PathFromUtf8(file));
  if (path.has_root_name() || path.has_root_directory()) return true;
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Where names ignore case, an entry may name a scanned file in another spelling (a map written
// before the file was renamed, or by a run that took a name as typed): it is that file's, under
// the name the scan gives it. Only the few names that the scan does not hold are looked up.
void SpellAsTheScan(std::vector<MapEntry>& entries, const ScanResult& scan, const fs::path& projectDir) {
  std::unordered_set<std::string_view> located;
  for (std::size_t i = 0; i < scan.size(); ++i) located.insert(scan.Location(i));
  std::unordered_map<std::string, std::string> respelt;
  for (MapEntry& e : entries) {
    if (located.count(e.file) || LeadsOutside(e.file)) continue;
    auto [known, added] = respelt.try_emplace(e.file);
    if (added) {
      const std::string spelt = project::LocationOf(project::AsOnDisk(projectDir / PathFromUtf8(e.file)), projectDir);
      if (located.count(spelt)) known->second = spelt;
    }
    if (!known->second.empty()) e.file = known->second;
  }
}

// A name with a NUL byte names no file: the system would read it as the name up to the NUL.
void DropNamesWithNul(std::vector<MapEntry>& entries, const fs::path& map) {
  std::erase_if(entries, [&](const MapEntry& e) {
    if (e.file.find('\0') == std::string::npos) return false;
    Warn(map.string() + ": the entry " + JsonString(e.file) +
         " names no file (its name holds a NUL byte); it is ignored");
    return true;
  });
}

}  // namespace

PreviousMap PreviousMap::Read(const std::optional<fs::path>& file, const ScanResult& scan, ThreadPool& pool,
                              const std::vector<std::string>& leftOut, const fs::path& projectDir) {
  PreviousMap previous;
  if (!file) return previous;
  try {
    previous.map_ = ReadIdMap(*file);
  } catch (const CommandError& e) {
    Warn(std::string(e.what()) + "; it is ignored");
    previous.unreadable_ = true;
  }
  if (!previous.map_) return previous;
  DropNamesWithNul(previous.map_->entries, *file);
  DropNamesWithNul(previous.map_->retired, *file);
  if (!projectDir.empty() && !OneSpellingPerFile()) SpellAsTheScan(previous.map_->entries, scan, projectDir);
  std::unordered_set<std::string_view> mapped;
  for (const MapEntry& e : previous.map_->entries) mapped.insert(e.file);
  // The map's files mostly still hold statements: those are found among the few files that do.
  std::size_t unresolved = mapped.size();
  for (const stable::ScannedFile& file : scan.files)
    if (mapped.count(file.relative) && previous.scanned_.insert(file.relative).second) --unresolved;
  if (unresolved > 0) {
    // Every file of the project against the others: on the pool's threads, as there may be a
    // hundred thousand.
    std::vector<char> named(scan.size());
    pool.ForEachInRuns(scan.size(), 256, [&](std::size_t i) { named[i] = mapped.count(scan.Location(i)) != 0; });
    for (std::size_t i = 0; i < named.size(); ++i)
      if (named[i]) previous.scanned_.emplace(*mapped.find(scan.Location(i)));
  }
  for (const std::string& location : leftOut)
    if (mapped.count(location)) previous.leftOut_.insert(location);
  return previous;
}

bool PreviousMap::ExistsUnscanned(const MapEntry& e, const fs::path& projectDir) const {
  std::error_code ec;
  return !Scanned(e.file) && !leftOut_.count(e.file) && !LeadsOutside(e.file) &&
         fs::exists(projectDir / PathFromUtf8(e.file), ec);
}

stable::Reservations PreviousMap::Reserve(const stable::Reservations& objects, const stable::Reservations& firm,
                                          const fs::path& projectDir) const {
  stable::Reservations reserved = objects;
  if (map_) {
    // An ID that the map gives to a scanned file is its own, whatever an older object says.
    for (const MapEntry& e : map_->entries)
      if (Scanned(e.file)) reserved.Of(e.kind)[e.id].clear();
  }
  for (StatementKind kind : {SK_TRACE, SK_LOG})
    for (std::size_t id = 0; id < kIdSlots; ++id)
      if (reserved.Of(kind)[id].empty()) reserved.Of(kind)[id] = firm.Of(kind)[id];
  if (!map_) return reserved;
  for (const MapEntry& e : map_->entries) {
    if (!ExistsUnscanned(e, projectDir)) continue;
    std::string& holder = reserved.Of(e.kind)[e.id];
    if (holder.empty()) holder = e.line != 0 ? e.file + ":" + std::to_string(e.line) : e.file;
  }
  return reserved;
}

stable::Claims PreviousMap::Claims() const {
  stable::Claims claims;
  if (!map_) return claims;
  for (const MapEntry& e : map_->entries)
    if (Scanned(e.file)) claims.Of(e.kind)[e.id].push_back({e.file, e.line, e.text});
  std::bitset<kIdSlots> named[2];
  for (const std::vector<MapEntry>* entries : {&map_->retired, &map_->entries})
    for (const MapEntry& e : *entries) {
      if (e.kind == SK_LOG && e.id == 0) claims.namedZero.push_back({e.file, e.line, e.text});
      if (!named[e.kind == SK_TRACE].test(static_cast<std::size_t>(e.id))) {
        named[e.kind == SK_TRACE].set(static_cast<std::size_t>(e.id));
        claims.NamedOf(e.kind).push_back(e.id);
      }
    }
  return claims;
}

IdMap PreviousMap::Next(const std::vector<stable::ScannedFile>& files, bool heldOnly,
                        const fs::path& projectDir) const {
  IdMap map;
  for (const stable::ScannedFile& file : files) {
    // A file that the plan rewrites holds the texts of its copy, or will: the IDs given and
    // whatever more of the argument the rewrite took.
    std::vector<std::string> ofTheCopy;
    const std::vector<std::string>* texts = file.texts.empty() ? nullptr : &file.texts;
    if (file.changes && !texts && !heldOnly) {
      try {
        ofTheCopy = stable::TextsOfTheCopy(file);
        texts = &ofTheCopy;
      } catch (ERROR_CODE) {
        // Changed since it was scanned: a run would see it anew.
      }
    }
    for (std::size_t i = 0; i < file.statements.size(); ++i) {
      const stable::HeldStatement& s = file.statements[i];
      // A statement of a file the run may not write can hold no ID; after a restore, one that is
      // only planned holds none yet.
      if (file.ids[i] == stable::kNoId || (heldOnly && file.ids[i] != s.heldId)) continue;
      map.entries.push_back({s.kind, file.ids[i], file.relative, s.line, texts ? (*texts)[i] : s.text});
    }
  }
  if (map_) {
    // Their lines are not known (a map of the earlier version held them as they were once).
    for (const MapEntry& e : map_->entries)
      if (ExistsUnscanned(e, projectDir)) {
        map.entries.push_back(e);
        map.entries.back().line = 0;
      }
    // A statement that went leaves its entry, so that old captures still decode, until its ID is
    // given again. Those retired now come after every earlier one, in path and ID order: a run keeps
    // the places it reads, so two branches that each retire one merge as text into what a run writes.
    unsigned last = 0;
    for (const MapEntry& e : map_->retired) last = std::max(last, e.retired);
    std::vector<MapEntry> now;
    for (const MapEntry& e : map_->entries)
      if (std::none_of(map_->retired.begin(), map_->retired.end(),
                       [&](const MapEntry& old) { return SameStatement(e, old); }))
        now.push_back(e);
    now = StillRetired(now, map.entries);
    std::sort(now.begin(), now.end(), [](const MapEntry& a, const MapEntry& b) {
      return std::tie(a.file, a.kind, a.id, a.text) < std::tie(b.file, b.kind, b.id, b.text);
    });
    for (MapEntry& e : now) e.retired = ++last;
    map.retired = StillRetired(RetiredOfEither(map_->retired, now), map.entries);
  }
  return map;
}

bool PreviousMap::Settle(const fs::path& file, const std::string& name, const IdMap& next, Update update) const {
  if (update == Update::kCheck) return Matches(file, name, next);
  if (!WriteIfChanged(file, IdMapText(next))) return false;
  if (Conflicted()) {
    std::printf("%s had merge conflicts; it was rebuilt from the sources.\n", name.c_str());
    std::fflush(stdout);
  }
  return true;
}

namespace {

// An entry as the messages name it: "file:line" where its line is known, else "file".
std::string EntryText(const MapEntry& e) {
  return e.file + (e.line != 0 ? ":" + std::to_string(e.line) : "") + " " + KindName(e.kind) + " " + IdText(e.id);
}

// A line for each ID that the map gives to several statements (after merge-map, or as both sides
// of a conflict), naming each by its file, and by its text too where two share a file.
std::vector<std::string> GivenTwice(const std::vector<MapEntry>& entries) {
  std::map<std::pair<StatementKind, int>, std::vector<const MapEntry*>> byId;
  for (const MapEntry& e : entries) byId[{e.kind, e.id}].push_back(&e);
  std::vector<std::string> lines;
  for (auto& [id, holders] : byId) {
    if (holders.size() < 2) continue;
    std::sort(holders.begin(), holders.end(), [](const MapEntry* a, const MapEntry* b) {
      return std::tie(a->file, a->text) < std::tie(b->file, b->text);
    });
    std::string names;
    for (std::size_t i = 0; i < holders.size(); ++i) {
      const bool shared = (i > 0 && holders[i - 1]->file == holders[i]->file) ||
                          (i + 1 < holders.size() && holders[i + 1]->file == holders[i]->file);
      names += i == 0 ? "" : i + 1 == holders.size() ? " and " : ", ";
      names += holders[i]->file + (shared ? " (" + holders[i]->text + ")" : "");
    }
    lines.push_back(std::string(KindName(id.first)) + " " + IdText(id.second) + " is given to " +
                    (holders.size() == 2 ? "both " : "") + names + "; a run keeps it with one");
  }
  return lines;
}

}  // namespace

bool PreviousMap::Matches(const fs::path& file, const std::string& name, const IdMap& next) const {
  auto say = [&](const std::string& line) { std::printf("%s: %s\n", name.c_str(), line.c_str()); };
  if (!map_ && !unreadable_) {
    say("the map is missing; a run writes it");
    return false;
  }
  if (!map_) {
    say("the map cannot be read; a run writes it anew");
    return false;
  }
  const std::vector<std::string> twice = GivenTwice(map_->entries);
  for (const std::string& line : twice) say(line);
  if (Conflicted()) say("the map has merge conflicts; a run rebuilds it from the sources");
  if (!twice.empty() || Conflicted()) {
    std::fflush(stdout);
    return false;
  }
  const std::optional<std::string> onDisk = ReadMapText(file);
  if (onDisk && SameButLineEnds(*onDisk, IdMapText(next))) return true;
  // The differences, entry by entry, whatever the lines: what a run would write that the map
  // lacks, then the reverse.
  std::vector<std::string> lines;
  auto missingFrom = [](const std::vector<MapEntry>& entries, const MapEntry& e) {
    return std::none_of(entries.begin(), entries.end(), [&](const MapEntry& other) { return SameStatement(e, other); });
  };
  for (const MapEntry& e : next.entries)
    if (missingFrom(map_->entries, e)) lines.push_back(EntryText(e) + " is not in the map");
  for (const MapEntry& e : map_->entries)
    if (missingFrom(next.entries, e)) lines.push_back(EntryText(e) + " is in the map but not in the sources");
  for (const MapEntry& e : next.retired)
    if (missingFrom(map_->retired, e)) lines.push_back(EntryText(e) + " is not among the map's retired entries");
  for (const MapEntry& e : map_->retired)
    if (missingFrom(next.retired, e)) lines.push_back(EntryText(e) + " is retired in the map but not in a run's");
  // A map of the earlier version that names the same statements is no difference yet, so that
  // a new velomark does not fail every check until a run has rewritten the map.
  if (lines.empty() && map_->version < kMapVersion) {
    say("the map is in an earlier format; a run rewrites it");
    std::fflush(stdout);
    return true;
  }
  if (lines.empty()) lines.push_back("the map's text is not the one a run writes");
  constexpr std::size_t kShown = 20;
  for (std::size_t i = 0; i < std::min(lines.size(), kShown); ++i) say(lines[i]);
  if (lines.size() > kShown) say("and " + std::to_string(lines.size() - kShown) + " more differences");
  std::fflush(stdout);
  return false;
}

}  // namespace velomark::records
