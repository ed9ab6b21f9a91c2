// The state of the last run in one place: loaded while the folders are searched, asked what it
// knows of each file as the files are scanned, and committed after a successful run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_stat.h"
#include "platform/thread_pool.h"
#include "project/normal_paths.h"
#include "project/project_files.h"
#include "records/state_file.h"
#include "stable/stable_step.h"

namespace velomark::records {

// The objects of the compilation database's sources that are not among the run's files.
using OtherObjects = std::vector<std::pair<project::PathText, project::PathText>>;

// One of the run's files with what the state knows of it. There is one for each of the run's
// files, which may be a million: the stat taken before it was read is the search's (ScanResult's
// TakenStat).
struct Candidate {
  const project::ProjectFile* file = nullptr;
  const KnownFile* record = nullptr;  // the state's, whatever the file is now
  FileRole role = FileRole::kHeader;
  bool unchanged = false;             // as the state knew it: its statements come from the state
};

// What a scan of the run's files gave.
struct ScanResult {
  std::vector<Candidate> candidates;  // every file of the run, headers first, in the order given
  std::filesystem::path projectDir;  // what the locations are relative to
  // Each candidate's location where paths are not narrow text; empty where they are.
  std::vector<std::string> spelled;
  std::vector<stable::ScannedFile> files;  // those that hold statements, in the candidates' order
  // Stats taken by the scan, by candidate, for files that the search did not stat (no state yet,
  // or files named on the command line); empty when it stat'ed them all.
  std::vector<std::optional<FileStat>> taken;

  // Candidate `i`'s location, as the map and the messages name it: a part of its path (absolute,
  // as every run's path is), or its `spelled` text. Worked out when asked, as a million files'
  // locations would hold a view each.
  std::string_view Location(std::size_t i) const {
    if (!spelled.empty()) return spelled[i];
    return NarrowTextBelow(candidates[i].file->path, projectDir.native()).value_or(std::string_view());
  }
  std::size_t size() const { return candidates.size(); }

  // Candidate `i`'s stat, taken before the file was read, when a state is kept.
  std::optional<FileStat> TakenStat(std::size_t i) const {
    if (candidates[i].file->stat) return candidates[i].file->stat;
    return taken.empty() ? std::nullopt : taken[i];
  }
};

class RunState {
 public:
  // Keeps no state.
  RunState() = default;
  // Keeps its state in `file`, absolute and normal.
  explicit RunState(std::filesystem::path file) : file_(std::move(file)) {}

  bool kept() const { return file_.has_value(); }
  const std::optional<std::filesystem::path>& file() const { return file_; }
  // A state file is there to be read: the search then notes what each file it finds is.
  bool Exists() const;

  // What the state's first lines say of the database, unchecked: a guess, before Load, of whether
  // the database will have to be read.
  std::optional<DatabaseSeen> PeekDatabase() const;
  // Reads the state, trusted whole or not at all; when it cannot be trusted, says why on standard
  // error and every file is read again.
  void Load();

  // The objects of the database's other sources as the state noted them, when `seen` (the same
  // database, the same files) is what it saw.
  std::optional<OtherObjects> OtherObjectsSeen(const DatabaseSeen& seen) const;
  // What git ignored when the state was written, if it was known then.
  const IgnoresSeen* IgnoresKnown() const;
  // Whether the state has a record of `file`, which was among the last run's files. Not for
  // several threads at once.
  bool Knows(const project::PathText& file) const;

  // Scans `files` on `pool`, each through the state: one that the state knows as unchanged is not
  // read again. The result, and the first failure reported, do not depend on how many threads the
  // pool has; each scanned file carries its candidate's index as `candidate`. False after a failure
  // that was reported, or when the observer asked the run to stop.
  bool Scan(const project::ProjectFiles& files, const std::filesystem::path& projectDir, ThreadPool& pool,
            StepObserver& output, ScanResult& result) const;

  // After a successful run: nothing when every file is as the state knew it, none rewritten and
  // the same database; else records for the changed files added to the state where it can be
  // kept, else the whole state again. Files just rewritten are read again, so that a run without
  // edits after this one finds its state unchanged too. False when it could not be written.
  bool Commit(const ScanResult& scan, const DatabaseSeen& database, const OtherObjects& otherObjects,
              const IgnoresSeen& ignores, ThreadPool& pool) const;

 private:
  bool IsCurrent(const std::vector<Candidate>& candidates, const std::vector<stable::ScannedFile>& scanned,
                 const DatabaseSeen& database, const IgnoresSeen& ignores) const;
  const State* ToExtend(const std::vector<Candidate>& candidates, const DatabaseSeen& database,
                        const IgnoresSeen& ignores) const;
  bool Write(const ScanResult& scan, const DatabaseSeen& database, const OtherObjects& otherObjects,
             const IgnoresSeen& ignores, const State* extended, ThreadPool& pool) const;

  std::optional<std::filesystem::path> file_;
  std::optional<State> state_;  // the last run's, when it can be trusted
};

}  // namespace velomark::records
