// What the command trusts of the last run's state, and what it writes of this one.
#include "records/state.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>

#include "base/error_code.h"
#include "base/messages.h"
#include "platform/file.h"
#include "platform/native_path.h"
#include "base/command_error.h"
#include "project/compile_db.h"
#include "project/engine_file.h"

namespace velomark::records {
namespace fs = std::filesystem;
using project::EngineFile;

bool RunState::Exists() const {
  std::error_code ec;
  return file_ && fs::exists(fs::symlink_status(*file_, ec));
}

std::optional<DatabaseSeen> RunState::PeekDatabase() const {
  return file_ ? records::PeekDatabase(*file_) : std::nullopt;
}

void RunState::Load() {
  if (!file_) return;
  std::string problem;
  state_ = ReadState(*file_, problem);
  if (!problem.empty())
    std::fprintf(stderr, "velomark: the state file %s %s; every file is read again\n", file_->string().c_str(),
                 problem.c_str());
}

std::optional<OtherObjects> RunState::OtherObjectsSeen(const DatabaseSeen& seen) const {
  if (!state_ || !(state_->database == seen)) return std::nullopt;
  OtherObjects objects;
  for (const auto& [source, object] : state_->otherObjects)
    objects.emplace_back(project::PathFromUtf8(source), project::PathFromUtf8(object));
  return objects;
}

const IgnoresSeen* RunState::IgnoresKnown() const {
  return state_ && state_->ignores.present ? &state_->ignores : nullptr;
}

bool RunState::Knows(const project::PathText& file) const {
  std::string name;
  return state_ && state_->Find(PathHash(EnginePathView(file, name)), state_->files.size()) != nullptr;
}

bool RunState::Scan(const project::ProjectFiles& files, const fs::path& projectDir, ThreadPool& pool,
                    StepObserver& output, ScanResult& result) const {
  std::vector<Candidate>& candidates = result.candidates;
  ResizeOnThreads(candidates, files.headers.size() + files.sources.size(), pool);
  result.projectDir = projectDir;
  result.spelled.resize(kNarrowPaths ? 0 : candidates.size());
  result.taken.clear();
  // Each file is set up and scanned in one pass. A file that the search did not stat, while a state
  // is kept, or whose record is not where it stands, waits for a second pass: the first needs
  // neither a list of stats nor the state's index, which most runs never build.
  std::vector<char> later(candidates.size());
  std::atomic<bool> anyLater{false}, someUnstated{false};
  // The state names files as the engine does. Its records come in the run's order, so each is
  // looked for first where the file stands.
  auto hash = [&](std::size_t i, std::string& name) { return PathHash(EnginePathView(candidates[i].file->path, name)); };
  auto setUp = [&](std::size_t i) {
    thread_local std::string name;
    Candidate& c = candidates[i];
    const bool header = i < files.headers.size();
    c.file = header ? &files.headers[i] : &files.sources[i - files.headers.size()];
    c.role = header ? FileRole::kHeader : FileRole::kSource;
    const bool unstated = !c.file->stat;
    if (unstated) someUnstated.store(true, std::memory_order_relaxed);
    if ((file_ && unstated) || (state_ && !state_->FindWhere(hash(i, name), i, c.record))) {
      later[i] = 1;
      anyLater.store(true, std::memory_order_relaxed);
      return false;
    }
    return true;
  };
  // Files with statements are few: they are collected as they come, then put in the candidates'
  // order.
  std::mutex mutex;
  std::vector<std::pair<std::size_t, stable::ScannedFile>> found;
  // A failure is noted in a byte set aside for it, as noting it must not fail for want of memory.
  std::vector<std::uint8_t> failures;
  ResizeOnThreads(failures, candidates.size(), pool);
  auto fail = [&](std::size_t i, ERROR_CODE code) { failures[i] = static_cast<std::uint8_t>(code + 1); };
  auto one = [&](std::size_t i) {
    Candidate& c = candidates[i];
    // The run's paths are absolute: where they are narrow text, the location is a part of the path.
    if (!result.spelled.empty()) project::LocationOf(c.file->path, projectDir, result.spelled[i]);
    // Taken before the file is read: a change after it shows at the next run. A file the state
    // does not know is stat'ed where the platform can as it is opened to be read.
    std::optional<FileStat> stat = file_ ? result.TakenStat(i) : std::nullopt;
    if (file_ && !stat && (c.record || !kOpenTellsStat)) stat = result.taken[i] = StatFile(c.file->path);
    if (c.record) {
      c.unchanged = stat && c.record->stat == *stat;
      // Nothing in it, and nothing changed: nothing to do.
      if (c.unchanged && c.record->statementList == KnownFile::kNone) return;
    }
    try {
      StepFile step = EngineFile(c.file->path, c.role);
      stable::ScannedFile file;
      if (c.unchanged) {
        // What a scan would give, from the state.
        file.path = std::move(step.path);
        file.isAssembly = IsAssemblyPath(file.path.c_str());
        file.size = stat->size;
        file.statements = state_->StatementsOf(*c.record);
        file.lastWrite = LastWriteOf(file.path, *stat);
      } else {
        file = stable::ScanFile(std::move(step), std::string(), pool);
      }
      if (file_ && !stat)
        result.taken[i] = StatFromOpen(FileInfo{file.size, file.lastWrite, false, file.changed, file.inode});
      // Named for the plan only when it holds statements: most files hold none.
      if (file.statements.empty()) return;
      file.relative = std::string(result.Location(i));
      file.writable = c.file->writable;
      file.candidate = i;
      const std::lock_guard<std::mutex> lock(mutex);
      found.emplace_back(i, std::move(file));
    } catch (ERROR_CODE code) {
      fail(i, code);
    } catch (const std::bad_alloc&) {
      fail(i, ERR_OPEN);
    }
  };
  // Files are taken in runs of neighbours: one folder's files go mostly to one thread, which keeps
  // the threads out of each other's way in the kernel.
  pool.ForEachInRuns(candidates.size(), 32, [&](std::size_t i) {
    if (!output.StopRequested() && setUp(i)) one(i);
  });
  if (output.StopRequested()) return false;
  if (anyLater.load()) {
    if (file_ && someUnstated.load()) result.taken.assign(candidates.size(), std::nullopt);
    std::string name;
    for (std::size_t i = 0; state_ && i < later.size(); ++i)
      if (later[i]) candidates[i].record = state_->Find(hash(i, name), i);
    pool.ForEachInRuns(candidates.size(), 32, [&](std::size_t i) {
      if (later[i] && !output.StopRequested()) one(i);
    });
    if (output.StopRequested()) return false;
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto next = found.begin();
  auto takeFoundBefore = [&](std::size_t end) {
    for (; next != found.end() && next->first < end; ++next) result.files.push_back(std::move(next->second));
  };
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (failures[i] == 0) continue;
    const auto failure = static_cast<ERROR_CODE>(failures[i] - 1);
    if (!candidates[i].file->writable) {
      // Read for its IDs alone: the run goes on without them, as the user did not ask to number it.
      const char* why = failure == ERR_SYNTAX ? " holds a statement that cannot be numbered" : " cannot be read";
      Warn(std::string(result.Location(i)) + why + "; the IDs it holds are not known");
      continue;
    }
    takeFoundBefore(i);
    ReportFailure(output, failure, EngineFile(candidates[i].file->path, candidates[i].role).path.c_str());
    return false;
  }
  takeFoundBefore(candidates.size());
  return true;
}

bool RunState::IsCurrent(const std::vector<Candidate>& candidates, const std::vector<stable::ScannedFile>& scanned,
                         const DatabaseSeen& database, const IgnoresSeen& ignores) const {
  if (!state_ || state_->files.size() != candidates.size()) return false;
  if (!(state_->database == database) || !(state_->ignores == ignores)) return false;
  for (const Candidate& c : candidates)
    if (!c.unchanged) return false;
  for (const stable::ScannedFile& file : scanned)
    if (file.changes) return false;
  return true;
}

// The state that was read, when it can be kept with records for the files that changed added to
// it: the same database, the same files, and not grown to more than twice their number.
const State* RunState::ToExtend(const std::vector<Candidate>& candidates, const DatabaseSeen& database,
                                const IgnoresSeen& ignores) const {
  const State* state = state_ ? &*state_ : nullptr;
  if (!state || state->files.size() != candidates.size() || state->records > 2 * candidates.size()) return nullptr;
  if (!(state->database == database) || !(state->ignores == ignores)) return nullptr;
  for (const Candidate& c : candidates)
    if (!c.record) return nullptr;
  return state;
}

// Writes the files as they are now, in the run's order: as records added to `extended` (only
// those that changed), or as the whole state when `extended` is null.
bool RunState::Write(const ScanResult& scan, const DatabaseSeen& database, const OtherObjects& otherObjects,
                     const IgnoresSeen& ignores, const State* extended, ThreadPool& pool) const {
  // A whole state names the database's other objects, in UTF-8 as every platform reads them.
  std::vector<std::pair<std::string, std::string>> objectsText;
  if (!extended)
    for (const auto& [source, object] : otherObjects)
      objectsText.emplace_back(project::Utf8(source), project::Utf8(object));
  StateWriter writer = extended ? StateWriter() : StateWriter(database, objectsText, ignores);
  // A whole state of 100,000 files is some 11 MB: it goes to its file as it is put together.
  if (!extended) writer.StreamTo(*file_);
  std::vector<const stable::ScannedFile*> byCandidate(scan.candidates.size(), nullptr);
  for (const stable::ScannedFile& file : scan.files) byCandidate[file.candidate] = &file;
  static const std::vector<stable::HeldStatement> kNone;
  for (std::size_t i = 0; i < scan.candidates.size(); ++i) {
    const Candidate& c = scan.candidates[i];
    const stable::ScannedFile* file = byCandidate[i];
    const bool changes = file && file->changes;
    if (extended && c.unchanged && !changes) continue;
    const StepFile step = EngineFile(c.file->path, c.role);
    const std::optional<FileStat> taken = scan.TakenStat(i);
    const std::optional<FileStat> stat = taken && !changes ? taken : StatFile(c.file->path);
    if (!stat) continue;
    // The files just rewritten are read again.
    std::vector<stable::HeldStatement> rewritten;
    try {
      if (changes) rewritten = stable::ScanFile(step, file->relative, pool).statements;
    } catch (ERROR_CODE) {
      continue;  // left out: the next run reads it
    }
    writer.File(step.path, *stat, changes ? rewritten : file ? file->statements : kNone);
  }
  return extended ? writer.AddTo(*file_, *extended) : writer.WriteTo(*file_);
}

bool RunState::Commit(const ScanResult& scan, const DatabaseSeen& database, const OtherObjects& otherObjects,
                      const IgnoresSeen& ignores, ThreadPool& pool) const {
  if (!file_ || IsCurrent(scan.candidates, scan.files, database, ignores)) return true;
  // A folder named for the state (--state) that is not there yet is made, as a build folder is.
  std::error_code ec;
  if (file_->has_parent_path()) fs::create_directories(file_->parent_path(), ec);
  // Records added to the state that was read where it can be kept; else, or when that fails, the
  // whole state again.
  for (const State* base : {ToExtend(scan.candidates, database, ignores), static_cast<const State*>(nullptr)}) {
    if (Write(scan, database, otherObjects, ignores, base, pool)) return true;
    if (!base) break;
  }
  return false;
}

}  // namespace velomark::records
