// Sets up and scans each of the run's files in one pass on the pool, asking the cache what the last
// run knew of it, and gathers the files with statements and the first failure in the run's order.
#include "stable/scan_project.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "numbering/process_file.h"
#include "base/error_code.h"
#include "base/messages.h"
#include "base/command_error.h"
#include "project/engine_file.h"

namespace velomark::stable {
namespace fs = std::filesystem;
namespace {

// Files are taken in runs of neighbours: one folder's files go mostly to one thread, which keeps
// the threads out of each other's way in the kernel.
constexpr std::size_t kNeighbours = 32;

// The scan as it goes. Each file is set up and scanned in one pass. A file that the search did not
// stat, while the scan is recorded, or whose record is not where it stands, waits for a second
// pass: the first needs neither a list of stats nor the cache's index, which most runs never build.
class ProjectScan {
 public:
  ProjectScan(const project::ProjectFiles& files, const fs::path& projectDir, const ScanCache& cache, ThreadPool& pool,
              ScanResult& result);

  // On many threads at once: false when file `i` waits for the second pass.
  bool SetUp(std::size_t i);
  // Scans file `i`, or takes its statements from the cache; a failure is noted for Finish.
  void ScanOne(std::size_t i);
  // Between the passes, on one thread: false when no file waits.
  bool PrepareSecondPass();
  bool Waits(std::size_t i) const { return later_[i] != 0; }
  // The files with statements into the result, in the candidates' order, up to the first failure
  // of a file that may be written, which is reported: false then.
  bool Finish(StepObserver& output);

 private:
  std::optional<FileStat> StatBeforeRead(std::size_t i);
  ScannedFile Read(std::size_t i, const std::optional<FileStat>& stat);
  void Found(std::size_t i, ScannedFile&& file);
  void TakeFoundBefore(std::size_t end);

  const project::ProjectFiles& files_;
  const ScanCache& cache_;
  ThreadPool& pool_;
  ScanResult& result_;
  const bool recorded_, hasRecords_;
  std::vector<char> later_;
  std::atomic<bool> anyLater_{false}, someUnstated_{false};
  // Files with statements are few: they are collected as they come, then put in the candidates'
  // order.
  std::mutex mutex_;
  std::vector<std::pair<std::size_t, ScannedFile>> found_;
  std::size_t delivered_ = 0;  // of found_, those moved into the result
  // A failure is noted in a byte set aside for it, as noting it must not fail for want of memory.
  std::vector<std::uint8_t> failures_;
};

ProjectScan::ProjectScan(const project::ProjectFiles& files, const fs::path& projectDir, const ScanCache& cache,
                         ThreadPool& pool, ScanResult& result)
    : files_(files),
      cache_(cache),
      pool_(pool),
      result_(result),
      recorded_(cache.RecordsStats()),
      hasRecords_(cache.HasRecords()) {
  std::vector<Candidate>& candidates = result.candidates;
  ResizeOnThreads(candidates, files.headers.size() + files.sources.size(), pool);
  result.projectDir = projectDir;
  result.spelled.resize(kNarrowPaths ? 0 : candidates.size());
  result.taken.clear();
  later_.resize(candidates.size());
  ResizeOnThreads(failures_, candidates.size(), pool);
}

bool ProjectScan::SetUp(std::size_t i) {
  Candidate& c = result_.candidates[i];
  const bool header = i < files_.headers.size();
  c.file = header ? &files_.headers[i] : &files_.sources[i - files_.headers.size()];
  c.role = header ? FileRole::kHeader : FileRole::kSource;
  const bool unstated = !c.file->stat;
  if (unstated) someUnstated_.store(true, std::memory_order_relaxed);
  // The cache's records come in the run's order, so each is looked for first where the file stands.
  if ((recorded_ && unstated) || (hasRecords_ && !cache_.FindNear(c.file->path, i, c.record))) {
    later_[i] = 1;
    anyLater_.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

bool ProjectScan::PrepareSecondPass() {
  if (!anyLater_.load()) return false;
  if (recorded_ && someUnstated_.load()) result_.taken.assign(result_.size(), std::nullopt);
  for (std::size_t i = 0; hasRecords_ && i < later_.size(); ++i)
    if (later_[i]) result_.candidates[i].record = cache_.Find(result_.candidates[i].file->path, i);
  return true;
}

// Taken before the file is read: a change after it shows at the next run. A file the cache does
// not know is stat'ed where the platform can as it is opened to be read.
std::optional<FileStat> ProjectScan::StatBeforeRead(std::size_t i) {
  if (!recorded_) return std::nullopt;
  std::optional<FileStat> stat = result_.TakenStat(i);
  const Candidate& c = result_.candidates[i];
  if (!stat && (c.record || !kOpenTellsStat)) stat = result_.taken[i] = StatFile(c.file->path);
  return stat;
}

// What a scan of the file gives; from the cache when it is unchanged.
ScannedFile ProjectScan::Read(std::size_t i, const std::optional<FileStat>& stat) {
  const Candidate& c = result_.candidates[i];
  StepFile step = project::EngineFile(c.file->path, c.role);
  if (!c.unchanged) return ScanFile(std::move(step), std::string(), pool_);
  ScannedFile file;
  file.path = std::move(step.path);
  file.isAssembly = IsAssemblyPath(file.path.c_str());
  file.size = stat->size;
  file.statements = cache_.StatementsOf(*c.record);
  file.lastWrite = LastWriteOf(file.path, *stat);
  return file;
}

// Named for the plan only when it holds statements: most files hold none.
void ProjectScan::Found(std::size_t i, ScannedFile&& file) {
  file.relative = std::string(result_.Location(i));
  // A file with git's conflicts in it holds both sides: its IDs stay held, and it waits to be
  // resolved before it is numbered.
  file.writable = result_.candidates[i].file->writable && file.conflictLine == 0;
  file.candidate = i;
  const std::lock_guard<std::mutex> lock(mutex_);
  found_.emplace_back(i, std::move(file));
}

void ProjectScan::ScanOne(std::size_t i) {
  Candidate& c = result_.candidates[i];
  // The run's paths are absolute: where they are narrow text, the location is a part of the path.
  if (!result_.spelled.empty()) project::LocationOf(c.file->path, result_.projectDir, result_.spelled[i]);
  const std::optional<FileStat> stat = StatBeforeRead(i);
  if (c.record) {
    c.unchanged = stat && c.record->stat == *stat && stat->modified < cache_.RecordedAt();
    // Nothing in it, and nothing changed: nothing to do.
    if (c.unchanged && c.record->statementList == KnownFile::kNone) return;
  }
  try {
    ScannedFile file = Read(i, stat);
    if (recorded_ && !stat)
      result_.taken[i] = StatFromOpen(FileInfo{file.size, file.lastWrite, false, file.changed, file.inode});
    if (!file.statements.empty()) Found(i, std::move(file));
  } catch (ERROR_CODE code) {
    failures_[i] = static_cast<std::uint8_t>(code + 1);
  } catch (const std::bad_alloc&) {
    failures_[i] = static_cast<std::uint8_t>(ERR_OPEN + 1);
  }
}

void ProjectScan::TakeFoundBefore(std::size_t end) {
  for (; delivered_ < found_.size() && found_[delivered_].first < end; ++delivered_)
    result_.files.push_back(std::move(found_[delivered_].second));
}

bool ProjectScan::Finish(StepObserver& output) {
  std::sort(found_.begin(), found_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < failures_.size(); ++i) {
    if (failures_[i] == 0) continue;
    const auto failure = static_cast<ERROR_CODE>(failures_[i] - 1);
    const Candidate& c = result_.candidates[i];
    // A file read for its IDs alone that went since it was listed holds none. Any other that
    // cannot be read ends the run as one to be numbered does: its IDs would be given again.
    std::error_code ec;
    if (!c.file->writable && failure == ERR_OPEN &&
        fs::symlink_status(c.file->path, ec).type() == fs::file_type::not_found)
      continue;
    TakeFoundBefore(i);
    ReportFailure(output, failure, project::EngineFile(c.file->path, c.role).path.c_str());
    return false;
  }
  TakeFoundBefore(result_.size());
  return true;
}

}  // namespace

bool ScanProject(const project::ProjectFiles& files, const fs::path& projectDir, const ScanCache& cache,
                 ThreadPool& pool, StepObserver& output, ScanResult& result) {
  ProjectScan scan(files, projectDir, cache, pool, result);
  pool.ForEachInRuns(result.size(), kNeighbours, [&](std::size_t i) {
    if (!output.StopRequested() && scan.SetUp(i)) scan.ScanOne(i);
  });
  if (output.StopRequested()) return false;
  if (scan.PrepareSecondPass()) {
    pool.ForEachInRuns(result.size(), kNeighbours, [&](std::size_t i) {
      if (scan.Waits(i) && !output.StopRequested()) scan.ScanOne(i);
    });
    if (output.StopRequested()) return false;
  }
  return scan.Finish(output);
}

}  // namespace velomark::stable
