// The command's runs: each reads as its pipeline, over the rooms that own each step.
#include "cli/runs.h"

#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "buildstep/step.h"
#include "cli/reservations.h"
#include "numbering/statement.h"
#include "platform/native_path.h"
#include "project/command_error.h"
#include "project/engine_file.h"
#include "records/id_map.h"
#include "records/last_run.h"
#include "records/restore.h"
#include "stable/stable_step.h"

namespace velomark::cli {
namespace fs = std::filesystem;
using project::EngineFile;
using project::Warn;

namespace {

// Standard output as the step's output page: every text goes out at once, so that a build log
// shows the step's progress as it happens.
class ConsoleOutput final : public StepObserver {
 public:
  void WriteOutput(const char* text) override {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
  bool StopRequested() override { return StopSignal() != 0; }
};

// Says nothing; for the map's update after a restore.
class QuietOutput final : public StepObserver {
 public:
  void WriteOutput(const char*) override {}
  bool StopRequested() override { return StopSignal() != 0; }
};

std::string Plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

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
  std::string line = std::string(check ? "Would number " : "Numbered ") +
                     Plural(s.numberedStatements, "statement", "statements") + " in " +
                     Plural(s.numberedFiles, "file", "files") + "; " +
                     Plural(s.unchangedStatements, "statement", "statements") + " unchanged. __TRACE: " +
                     std::to_string(s.trace.inUse) + " of 64 IDs in use, __LOG: " + std::to_string(s.log.inUse) +
                     " of 128." + (s.healed ? " Healed " + Plural(s.healed, "file", "files") + " of an interrupted run." : "") +
                     "\n";
  std::fputs(line.c_str(), stdout);
  for (const auto& [kind, count] : {std::pair{SK_TRACE, s.trace}, std::pair{SK_LOG, s.log}}) {
    if (count.inUse * 10 >= count.total * 9)
      Warn(std::to_string(count.inUse) + " of " + std::to_string(count.total) + " " + KindName(kind) +
           " IDs are in use; the project is close to running out");
  }
  std::fflush(stdout);
}

}  // namespace

void WriteStartMessage() {
  ConsoleOutput output;
  output.WriteOutput(kStartMessage);
}

int RunRenumber(const ProjectInputs& inputs, records::Journal* journal) {
  ConsoleOutput output;
  IdPools pools;
  pools.Fill();
  return RunIdeStep(IdeWalkOrder(inputs), pools, output, journal) ? 0 : 1;
}

int RunStable(const RunSettings& settings, const ProjectInputs& inputs, const records::RunState& state,
              ThreadPool& pool, records::Journal* journal) {
  ConsoleOutput console;
  QuietOutput quiet;
  StepObserver& output = settings.mapOnly ? static_cast<StepObserver&>(quiet) : console;
  records::ScanResult& scan = KeptToTheEnd(records::ScanResult());
  if (!state.Scan(inputs.files, settings.projectDir, pool, output, scan)) return 1;
  std::vector<stable::ScannedFile>& files = scan.files;

  const HeldIds held = HeldOutside(inputs, scan, settings, pool);

  stable::StableSummary summary;
  const bool dryRun = settings.check || settings.mapOnly;
  if (journal && !dryRun) journal->KeepBackupsOfTheUser();
  if (!stable::RunStableStep(files, held.holders, held.claims, dryRun, output, summary, journal)) return 1;
  if (journal) journal->FlushFolders();
  if (journal && !dryRun && !journal->RecordRun()) return 1;
  summary.healed = inputs.healed;
  if (!settings.mapOnly) PrintSummary(summary, settings.check);
  // After a restore the map shows only what the sources hold.
  using Update = records::PreviousMap::Update;
  const Update update = settings.check ? Update::kCheck : settings.mapOnly ? Update::kHeldOnly : Update::kWrite;
  const bool mapSettled =
      !settings.map || held.previous.Settle(*settings.map, settings.mapName, files, summary, settings.projectDir, update);
  if (settings.check) return summary.numberedFiles > 0 || inputs.needsHealing || !mapSettled ? 1 : 0;
  if (!mapSettled) {
    std::fprintf(stderr, "velomark: cannot write the ID map %s\n", settings.map->string().c_str());
    return 1;
  }
  if (!state.Commit(scan, inputs.databaseSeen, inputs.otherObjects, inputs.ignores, pool)) {
    std::fprintf(stderr, "velomark: cannot write the state file %s\n", state.file()->string().c_str());
    return 1;
  }
  return 0;
}

int RunRestore(const RunSettings& settings, const ProjectInputs& inputs, const records::RunState& state,
               ThreadPool& pool, const std::set<fs::path>& named, bool lastRunOnly, records::Journal& journal) {
  std::optional<std::set<fs::path>> only;
  if (lastRunOnly) {
    // The files that the last run rewrote, as it left them; one changed since is the user's now.
    const records::LastRun record = records::ReadLastRun(settings.projectDir);
    if (record.rewritten.empty()) {
      std::fprintf(stderr, "velomark: no run has rewritten a file here yet; name the files to restore\n");
      return 1;
    }
    only.emplace();
    for (const records::RecordedFile& file : record.rewritten) {
      if (records::StillAsRecorded(settings.projectDir, file))
        only->insert((settings.projectDir / PathFromUtf8(file.relative)).lexically_normal());
      else
        std::fprintf(stderr, "velomark: %s changed since the last run; it is left as it is\n", file.relative.c_str());
    }
  }
  int status = records::ExchangeWithBackups(inputs.files, named, only ? &*only : nullptr, journal);
  journal.FlushFolders();
  if (!journal.RecordRun()) return 1;
  if (status != 0 || !settings.map) return status;
  RunSettings update = settings;
  update.mapOnly = true;
  return RunStable(update, inputs, state, pool, &journal);
}

}  // namespace velomark::cli
