// The command's runs: each reads as its pipeline, over the rooms that own each step.
#include "cli/runs.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "base/messages.h"
#include "buildstep/step.h"
#include "cli/reservations.h"
#include "numbering/statement.h"
#include "platform/file.h"
#include "platform/native_path.h"
#include "base/command_error.h"
#include "project/engine_file.h"
#include "records/last_run.h"
#include "records/map_format.h"
#include "records/map_lines.h"
#include "records/previous_map.h"
#include "records/restore.h"
#include "stable/scan_project.h"
#include "stable/stable_step.h"

namespace velomark::cli {
namespace {

// Notes in the record what a run that rewrites files does to the map: the text it had, and the
// one the run writes. A map that cannot be read is not given back by a restore.
void NoteMapChange(records::Journal& journal, const std::filesystem::path& map, const std::string& next) {
  records::MapChange change;
  try {
    change.before = records::ReadMapText(map);
  } catch (const std::exception&) {
    return;
  }
  change.after = records::MapTextHash(next);
  journal.NoteMapChange(std::move(change));
}

}  // namespace

namespace fs = std::filesystem;
using project::EngineFile;
using Update = records::PreviousMap::Update;

namespace {

// Standard output as the step's output page: every text goes out at once, so that a build log
// shows the step's progress as it happens.
class ConsoleOutput : public StepObserver {
 public:
  void WriteOutput(const char* text) override {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
  bool StopRequested() override { return StopSignal() != 0; }
};

// Whether the disk fails to give an object that is there: no object, or one that reads whole, is not
// a failure (it may be older than its source, or damaged).
bool DiskFailsToGive(const std::string& object) {
  std::error_code ec;
  const fs::file_status status = fs::status(PathFromUtf8(object), ec);
  if (ec) return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
  if (!fs::is_regular_file(status)) return false;
  ScopedFile file(Files().OpenForRead(object.c_str(), /*sequential=*/true));
  if (!file.is_open()) return true;
  char buffer[1 << 16];
  std::uint32_t done = 0;
  do {
    if (!Files().Read(file.get(), buffer, sizeof buffer, &done)) return true;
  } while (done > 0);
  return false;
}

// --renumber's output: the IDE's numbering numbers a source whose object it cannot use afresh,
// and so does --renumber, but it says so where the disk failed, as the IDs that object holds
// may now be given twice.
class RenumberOutput final : public ConsoleOutput {
 public:
  void ObjectNotTaken(const StepFile& source) override {
    if (DiskFailsToGive(*source.object))
      Warn(*source.object + " cannot be read; its IDs are not known, and " + source.path + " is numbered afresh");
  }
};

// Says nothing; for the map's update after a restore.
class QuietOutput final : public StepObserver {
 public:
  void WriteOutput(const char*) override {}
  bool StopRequested() override { return StopSignal() != 0; }
};

std::string Plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// In the order the IDE's walk gives them: each folder from its last file to its first.
std::vector<StepFile> IdeWalkOrder(const ProjectInputs& inputs) {
  std::vector<StepFile> files;
  for (auto it = inputs.files.headers.rbegin(); it != inputs.files.headers.rend(); ++it)
    files.push_back(EngineFile(it->path, FileRole::kHeader));
  for (auto it = inputs.files.sources.rbegin(); it != inputs.files.sources.rend(); ++it) {
    StepFile source = EngineFile(it->path, FileRole::kSource);
    if (inputs.database) {
      bool exact = true;
      if (std::optional<fs::path> object = inputs.database->ObjectFor(fs::path(it->path)))
        source.object = EnginePath(*object, &exact);
      if (!exact) source.object.reset();
    }
    files.push_back(std::move(source));
  }
  return files;
}

void PrintSummary(const stable::StableSummary& s, bool check) {
  const std::string trace = std::to_string(s.trace.inUse) + " of " + std::to_string(RangeOf(SK_TRACE).Count());
  const std::string log = std::to_string(s.log.inUse) + " of " + std::to_string(RangeOf(SK_LOG).Count());
  std::string line =
      std::string(check ? "Would number " : "Numbered ") + Plural(s.numberedStatements, "statement", "statements") +
      " in " + Plural(s.numberedFiles, "file", "files") + "; " +
      Plural(s.unchangedStatements, "statement", "statements") + " unchanged. __TRACE: " + trace +
      " IDs in use, __LOG: " + log + "." +
      (s.healed ? " Healed " + Plural(s.healed, "file", "files") + " of an interrupted run." : "") + "\n";
  std::fputs(line.c_str(), stdout);
  for (const auto& [kind, count] : {std::pair{SK_TRACE, s.trace}, std::pair{SK_LOG, s.log}}) {
    if (count.inUse * 10 >= count.total * 9)
      Warn(std::to_string(count.inUse) + " of " + std::to_string(count.total) + " " + KindName(kind) +
           " IDs are in use; the project is close to running out");
  }
  std::fflush(stdout);
}

// Writes the header of the map's fingerprint when its text changes, so that a run that changes
// nothing rebuilds nothing; with `check`, says whether it is the one a run would write. The
// fingerprint counts each statement's place in its file: the statements the run scanned carry
// their lines, and only the few of files it did not scan are looked for in their sources.
bool SettleIdHeader(const fs::path& header, const records::IdMap& next, const fs::path& projectDir, bool check) {
  std::vector<records::MapEntry> statements = next.entries;
  if (std::any_of(statements.begin(), statements.end(), [](const records::MapEntry& e) { return e.line == 0; }))
    records::LocateLines(statements, records::ProjectSources(projectDir));
  const std::string text = records::IdHeaderText(records::MapFingerprint(std::move(statements)));
  if (!check) {
    // Its folder may be the build's, which the first build makes.
    std::error_code ec;
    if (header.has_parent_path()) fs::create_directories(header.parent_path(), ec);
    return records::WriteIfChanged(header, text);
  }
  if (records::Holds(header, text)) return true;
  std::printf("%s: not the fingerprint of the map a run writes\n", header.string().c_str());
  std::fflush(stdout);
  return false;
}

// Every ID that an image's symbols name is held by a statement of its kind in the map: else its
// captures would not decode.
bool ImagesMatch(const std::vector<std::pair<std::string, objects::IdNumbers>>& images, const records::IdMap& next) {
  std::set<std::pair<StatementKind, std::int32_t>> held;
  for (const records::MapEntry& e : next.entries) held.emplace(e.kind, e.id);
  bool match = true;
  for (const auto& [image, ids] : images) {
    std::set<std::pair<StatementKind, std::int32_t>> said;
    for (const auto& [kind, numbers] : {std::pair{SK_TRACE, &ids.trace()}, std::pair{SK_LOG, &ids.log()}})
      for (std::int32_t id : *numbers) {
        if (held.count({kind, id}) || !said.emplace(kind, id).second) continue;
        std::printf("%s holds %s %s, which no statement holds: is the image older than the sources?\n", image.c_str(),
                    KindName(kind), id < 0 ? std::to_string(id).c_str() : IdText(id).c_str());
        match = false;
      }
  }
  std::fflush(stdout);
  return match;
}

// Names each file that still holds git's conflicts, in path order; whether there was one.
bool ReportConflicts(const std::vector<stable::ScannedFile>& files, StepObserver& output) {
  std::vector<const stable::ScannedFile*> conflicted;
  for (const stable::ScannedFile& file : files)
    if (file.conflictLine != 0) conflicted.push_back(&file);
  std::sort(conflicted.begin(), conflicted.end(), [](auto* a, auto* b) { return a->relative < b->relative; });
  for (const stable::ScannedFile* file : conflicted) {
    const std::string& name = file->relative.empty() ? file->path : file->relative;
    output.WriteOutput((name + ":" + std::to_string(file->conflictLine) +
                        ": the file has merge conflict markers; it is not numbered until they are resolved.\n")
                           .c_str());
  }
  return !conflicted.empty();
}

}  // namespace

void WriteStartMessage() {
  ConsoleOutput output;
  output.WriteOutput(kStartMessage);
}

int RunRenumber(const ProjectInputs& inputs, records::Journal* journal) {
  RenumberOutput output;
  IdPools pools;
  pools.Fill();
  return RunIdeStep(IdeWalkOrder(inputs), pools, output, journal) ? 0 : 1;
}

int RunStable(const RunSettings& settings, const ProjectInputs& inputs, const records::RunState& state,
              ThreadPool& pool, records::Journal* journal) {
  ConsoleOutput console;
  QuietOutput quiet;
  StepObserver& output = settings.mapOnly ? static_cast<StepObserver&>(quiet) : console;
  stable::ScanResult& scan = KeptToTheEnd<stable::ScanResult>();
  if (!stable::ScanProject(inputs.files, settings.projectDir, state, pool, output, scan)) return 1;
  std::vector<stable::ScannedFile>& files = scan.files;
  // The run goes on without such a file, and fails at its end. Nor is the state written: it would
  // take the file for known at the next run, which must read it again.
  const bool conflicts = ReportConflicts(files, output);

  const HeldIds held = HeldOutside(inputs, scan, settings, pool);

  stable::StableSummary summary;
  const bool dryRun = settings.check || settings.mapOnly;
  if (journal && !dryRun) journal->KeepBackupsOfTheUser();
  if (!stable::RunStableStep(files, held.holders, held.claims, dryRun, output, summary, journal)) return 1;
  if (journal) journal->FlushFolders(&pool);
  // After a restore the map shows only what the sources hold.
  const Update update = settings.check ? Update::kCheck : settings.mapOnly ? Update::kHeldOnly : Update::kWrite;
  const records::IdMap next = held.previous.Next(files, update == Update::kHeldOnly, settings.projectDir);
  if (journal && !dryRun && settings.map && !journal->sources().empty())
    NoteMapChange(*journal, *settings.map, records::IdMapText(next));
  if (journal && !dryRun && !journal->RecordRun()) return 1;
  summary.healed = inputs.healed;
  if (!settings.mapOnly) PrintSummary(summary, settings.check);
  const bool mapSettled =
      !settings.map || settings.mapRestored || held.previous.Settle(*settings.map, settings.mapName, next, update);
  const bool headerSettled =
      !settings.idHeader || SettleIdHeader(*settings.idHeader, next, settings.projectDir, settings.check);
  if (settings.check)
    return summary.numberedFiles > 0 || conflicts || inputs.needsHealing || !mapSettled || !headerSettled ||
                   !ImagesMatch(inputs.images, next)
               ? 1
               : 0;
  if (!mapSettled) {
    std::fprintf(stderr, "velomark: cannot write the ID map %s\n", settings.map->string().c_str());
    return 1;
  }
  if (!headerSettled) {
    std::fprintf(stderr, "velomark: cannot write %s\n", settings.idHeader->string().c_str());
    return 1;
  }
  if (conflicts) return settings.mapOnly ? 0 : 1;
  if (!state.Commit(scan, inputs.databaseSeen, inputs.otherObjects, inputs.ignores, pool)) {
    std::fprintf(stderr, "velomark: cannot write the state file %s\n", state.file()->string().c_str());
    return 1;
  }
  return 0;
}

int RunRestore(const RunSettings& settings, const ProjectInputs& inputs, const records::RunState& state,
               ThreadPool& pool, const std::set<fs::path>& named, bool lastRunOnly, records::Journal& journal) {
  std::optional<std::set<fs::path>> only;
  records::LastRun record;
  bool wholeRun = false;  // every file the last run rewrote is still as it left it
  if (lastRunOnly) {
    // The files that the last run rewrote, as it left them; one changed since is the user's now.
    record = records::ReadLastRun(settings.projectDir);
    if (!record.problem.empty()) {
      std::fprintf(stderr, "velomark: %s %s; name the files to restore\n",
                   (settings.projectDir / records::kLastRunName).string().c_str(), record.problem.c_str());
      return 1;
    }
    if (record.rewritten.empty()) {
      std::fprintf(stderr, "velomark: no run has rewritten a file here yet; name the files to restore\n");
      return 1;
    }
    only.emplace();
    // A file that cannot be looked at is not one that changed: the restore does nothing then.
    for (const records::RecordedFile& file : record.rewritten)
      records::RefuseWhatCannotBeLookedAt((settings.projectDir / PathFromUtf8(file.relative)).lexically_normal());
    wholeRun = true;
    for (const records::RecordedFile& file : record.rewritten) {
      if (records::StillAsRecorded(settings.projectDir, file)) {
        only->insert((settings.projectDir / PathFromUtf8(file.relative)).lexically_normal());
      } else {
        wholeRun = false;
        std::fprintf(stderr, "velomark: %s changed since the last run; it is left as it is\n", file.relative.c_str());
      }
    }
  }
  int status = records::ExchangeWithBackups(inputs.files, named, only ? &*only : nullptr, journal);
  journal.FlushFolders();
  // The whole run undone, and the map still the one it wrote: the map goes back to what it was,
  // retired entries and all, and the record notes the exchange so that a second restore redoes it.
  std::optional<std::string> mapBefore;
  bool mapBack = false;
  if (status == 0 && wholeRun && settings.map && record.map) {
    std::optional<std::string> now;
    try {
      now = records::ReadMapText(*settings.map);
    } catch (const std::exception&) {
    }
    if (now && records::MapTextHash(*now) == record.map->after) {
      mapBack = true;
      mapBefore = record.map->before;
      journal.NoteMapChange({now, mapBefore ? records::MapTextHash(*mapBefore) : 0});
    }
  }
  if (!journal.RecordRun()) return 1;
  if (status != 0 || !settings.map) return status;
  RunSettings update = settings;
  update.mapOnly = true;
  if (mapBack) {
    std::error_code ec;
    if (mapBefore ? !records::WriteIfChanged(*settings.map, *mapBefore) : !fs::remove(*settings.map, ec) && ec) {
      std::fprintf(stderr, "velomark: cannot write the ID map %s\n", settings.map->string().c_str());
      return 1;
    }
    update.mapRestored = true;
  }
  return RunStable(update, inputs, state, pool, &journal);
}

}  // namespace velomark::cli
