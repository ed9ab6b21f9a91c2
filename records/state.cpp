// What the command trusts of the last run's state, and what it writes of this one.
#include "records/state.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <system_error>

#include "platform/error_code.h"
#include "platform/file.h"
#include "project/compile_db.h"
#include "project/engine_file.h"

namespace velomark::records {
namespace fs = std::filesystem;
using project::EngineFile;

namespace {

// What a scan would give, from the state.
stable::ScannedFile FromState(const State& state, const StepFile& step, const Candidate& c) {
  stable::ScannedFile file;
  file.path = step.path;
  file.isAssembly = IsAssemblyPath(file.path.c_str());
  file.size = c.stat->size;
  file.statements = state.StatementsOf(*c.record);
  file.lastWrite = LastWriteOf(file.path, *c.stat);
  return file;
}

std::vector<std::pair<std::string, std::string>> AsText(const OtherObjects& objects) {
  std::vector<std::pair<std::string, std::string>> text;
  for (const auto& [source, object] : objects) text.emplace_back(project::Utf8(source), project::Utf8(object));
  return text;
}

}  // namespace

bool RunState::Exists() const {
  std::error_code ec;
  return file_ && fs::exists(*file_, ec);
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

std::vector<Candidate> RunState::Candidates(const project::ProjectFiles& files) const {
  std::vector<Candidate> candidates;
  candidates.reserve(files.headers.size() + files.sources.size());
  std::string name;
  for (const auto* list : {&files.headers, &files.sources})
    for (const project::ProjectFile& file : *list) {
      Candidate c;
      c.file = &file;
      c.role = list == &files.headers ? FileRole::kHeader : FileRole::kSource;
      // The state names files as the engine does.
      if (state_) c.record = state_->Find(project::EngineName(file.path, name), candidates.size());
      candidates.push_back(c);
    }
  return candidates;
}

bool RunState::Scan(std::vector<Candidate>& candidates, const fs::path& projectDir, ThreadPool& pool,
                    StepObserver& output, std::vector<stable::ScannedFile>& scanned) const {
  std::vector<std::unique_ptr<stable::ScannedFile>> found(candidates.size());
  std::vector<std::optional<ERROR_CODE>> failures(candidates.size());
  auto one = [&](std::size_t i) {
    Candidate& c = candidates[i];
    // Taken before the file is read: a change after it shows at the next run. A file the state
    // does not know is stat'ed where the platform can as it is opened to be read.
    if (file_) c.stat = c.file->stat;
    if (file_ && !c.stat && (c.record || !kOpenTellsStat)) c.stat = StatFile(c.file->path);
    if (c.record) {
      c.unchanged = c.stat && c.record->stat == *c.stat;
      // Nothing in it, and nothing changed: nothing to do.
      if (c.unchanged && c.record->statements == KnownFile::kNone) return;
    }
    try {
      StepFile step = EngineFile(c.file->path, c.role);
      // Named for the plan only when it holds statements: most files hold none.
      stable::ScannedFile file = c.unchanged ? FromState(*state_, step, c)
                                             : stable::ScanFile(std::move(step), std::string(), pool);
      if (file_ && !c.stat) c.stat = StatFromOpen(FileInfo{file.size, file.lastWrite, false, file.changed, file.inode});
      if (file.statements.empty()) return;
      file.relative = project::LocationOf(c.file->path, projectDir);
      file.candidate = i;
      found[i] = std::make_unique<stable::ScannedFile>(std::move(file));
    } catch (ERROR_CODE code) {
      failures[i] = code;
    } catch (const std::bad_alloc&) {
      failures[i] = ERR_OPEN;
    }
  };
  // Files are taken in runs of neighbours: one folder's files go mostly to one thread, which keeps
  // the threads out of each other's way in the kernel.
  constexpr std::size_t kRun = 32;
  pool.ForEach((candidates.size() + kRun - 1) / kRun, [&](std::size_t run) {
    for (std::size_t i = run * kRun; i < std::min((run + 1) * kRun, candidates.size()); ++i) {
      if (output.StopRequested()) return;
      one(i);
    }
  });
  if (output.StopRequested()) return false;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (failures[i]) {
      ReportFailure(output, *failures[i], EngineFile(candidates[i].file->path, candidates[i].role).path.c_str());
      return false;
    }
    if (found[i]) scanned.push_back(std::move(*found[i]));
  }
  return true;
}

bool RunState::IsCurrent(const std::vector<Candidate>& candidates, const std::vector<stable::ScannedFile>& scanned,
                         const DatabaseSeen& database) const {
  if (!state_ || state_->files.size() != candidates.size()) return false;
  if (!(state_->database == database)) return false;
  for (const Candidate& c : candidates)
    if (!c.unchanged) return false;
  for (const stable::ScannedFile& file : scanned)
    if (file.changes) return false;
  return true;
}

// The state that was read, when it can be kept with records for the files that changed added to
// it: the same database, the same files, and not grown to more than twice their number.
const State* RunState::ToExtend(const std::vector<Candidate>& candidates, const DatabaseSeen& database) const {
  const State* state = state_ ? &*state_ : nullptr;
  if (!state || state->files.size() != candidates.size() || state->records > 2 * candidates.size()) return nullptr;
  if (!(state->database == database)) return nullptr;
  for (const Candidate& c : candidates)
    if (!c.record) return nullptr;
  return state;
}

// The files as they are now, in the run's order (only those that changed when `extended` is to be kept).
StateWriter RunState::Records(const std::vector<Candidate>& candidates, const std::vector<stable::ScannedFile>& scanned,
                              const DatabaseSeen& database, const OtherObjects& otherObjects, const State* extended,
                              ThreadPool& pool) const {
  StateWriter writer = extended ? StateWriter() : StateWriter(database, AsText(otherObjects));
  // A whole state of 100,000 files is some 11 MB: it goes to its file as it is put together.
  if (!extended) writer.StreamTo(*file_);
  std::vector<const stable::ScannedFile*> byCandidate(candidates.size(), nullptr);
  for (const stable::ScannedFile& file : scanned) byCandidate[file.candidate] = &file;
  static const std::vector<stable::HeldStatement> kNone;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    const stable::ScannedFile* file = byCandidate[i];
    const bool changes = file && file->changes;
    if (extended && c.unchanged && !changes) continue;
    const StepFile step = EngineFile(c.file->path, c.role);
    std::optional<FileStat> stat = c.stat && !changes ? c.stat : StatFile(c.file->path);
    if (!stat) continue;
    if (!changes) {
      writer.File(step.path, *stat, file ? file->statements : kNone);
      continue;
    }
    try {
      writer.File(step.path, *stat, stable::ScanFile(step, file->relative, pool).statements);
    } catch (ERROR_CODE) {
      // Left out: the next run reads it.
    }
  }
  return writer;
}

bool RunState::Commit(const std::vector<Candidate>& candidates, const std::vector<stable::ScannedFile>& scanned,
                      const DatabaseSeen& database, const OtherObjects& otherObjects, ThreadPool& pool) const {
  if (!file_ || IsCurrent(candidates, scanned, database)) return true;
  if (const State* extended = ToExtend(candidates, database)) {
    if (Records(candidates, scanned, database, otherObjects, extended, pool).AddTo(*file_, *extended)) return true;
  }
  return Records(candidates, scanned, database, otherObjects, nullptr, pool).WriteTo(*file_);
}

}  // namespace velomark::records
