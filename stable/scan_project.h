// The scan of a run's files on the pool, through the last run's records: a file that is as they
// knew it is not read again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/step_file.h"
#include "platform/file_stat.h"
#include "platform/native_path.h"
#include "platform/thread_pool.h"
#include "project/project_files.h"
#include "stable/scan_cache.h"
#include "stable/scan_file.h"

namespace velomark::stable {

// One of the run's files with what the cache knows of it. There is one for each of the run's
// files, which may be a million: the stat taken before it was read is the search's (ScanResult's
// TakenStat).
struct Candidate {
  const project::ProjectFile* file = nullptr;
  const KnownFile* record = nullptr;  // the cache's, whatever the file is now
  FileRole role = FileRole::kHeader;
  bool unchanged = false;  // as the cache knew it: its statements come from the cache
};

// What a scan of the run's files gave.
struct ScanResult {
  std::vector<Candidate> candidates;  // every file of the run, headers first, in the order given
  std::filesystem::path projectDir;   // what the locations are relative to
  // Each candidate's location where paths are not narrow text; empty where they are.
  std::vector<std::string> spelled;
  std::vector<ScannedFile> files;  // those that hold statements, in the candidates' order
  // Stats taken by the scan, by candidate, for files that the search did not stat (no cache yet,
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

  // Candidate `i`'s stat, taken before the file was read, when the scan is recorded.
  std::optional<FileStat> TakenStat(std::size_t i) const {
    if (candidates[i].file->stat) return candidates[i].file->stat;
    return taken.empty() ? std::nullopt : taken[i];
  }
};

// Scans `files` on `pool`, each through `cache`: one that the cache knows as unchanged is not read
// again. The result, and the first failure reported, do not depend on how many threads the pool
// has; each scanned file carries its candidate's index as `candidate`, and one with conflicts
// (`conflictLine`) is not writable. A file that may not be
// written and cannot be scanned is named in a warning and left out. False after a failure that
// was reported, or when the observer asked the run to stop.
bool ScanProject(const project::ProjectFiles& files, const std::filesystem::path& projectDir, const ScanCache& cache,
                 ThreadPool& pool, StepObserver& output, ScanResult& result);

}  // namespace velomark::stable
