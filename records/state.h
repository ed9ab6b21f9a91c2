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
#include "stable/scan_project.h"

namespace velomark::records {

// The objects of the compilation database's sources that are not among the run's files.
using OtherObjects = std::vector<std::pair<project::PathText, project::PathText>>;

// What the scan gave, which the state records.
using stable::Candidate;
using stable::ScanResult;

class RunState final : public stable::ScanCache {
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

  // As the scan's cache (stable::ScanProject): the records of a state that is kept, by the paths'
  // hashes as the engine spells them.
  bool RecordsStats() const override { return kept(); }
  bool HasRecords() const override { return state_.has_value(); }
  bool FindNear(const PathText& file, std::size_t index, const KnownFile*& found) const override;
  const KnownFile* Find(const PathText& file, std::size_t index) const override;
  const std::vector<stable::HeldStatement>& StatementsOf(const KnownFile& record) const override;
  std::int64_t RecordedAt() const override { return recordedAt_; }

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
  std::optional<State> state_;   // the last run's, when it can be trusted
  std::int64_t recordedAt_ = 0;  // the last write of the state or its added records
};

}  // namespace velomark::records
