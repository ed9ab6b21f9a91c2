// What the command trusts of the last run's state, and what it writes of this one.
#include "records/state.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/error_code.h"
#include "base/messages.h"
#include "platform/file.h"
#include "platform/file_stat.h"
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
  // As git's index: what was recorded in the tick of the record's own write cannot be trusted.
  for (const fs::path& written : {*file_, AddedFile(*file_)})
    if (const std::optional<FileStat> stat = StatFile(written)) recordedAt_ = std::max(recordedAt_, stat->modified);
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

namespace {

// The state names files as the engine does.
std::uint64_t HashOf(const PathText& file) {
  thread_local std::string name;
  return PathHash(EnginePathView(file, name));
}

}  // namespace

bool RunState::FindNear(const PathText& file, std::size_t index, const KnownFile*& found) const {
  return state_->FindWhere(HashOf(file), index, found);
}

const KnownFile* RunState::Find(const PathText& file, std::size_t index) const {
  return state_->Find(HashOf(file), index);
}

const std::vector<stable::HeldStatement>& RunState::StatementsOf(const KnownFile& record) const {
  return state_->StatementsOf(record);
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
  // Records added to the state that was read where it can be kept, else the whole state again. A
  // failure of either is the run's, as the disk's failures are: the state on disk stays as it was.
  return Write(scan, database, otherObjects, ignores, ToExtend(scan.candidates, database, ignores), pool);
}

}  // namespace velomark::records
