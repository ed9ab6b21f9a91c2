// The command's two numberings: the IDE's step as it is, and its own, which keeps IDs.
#include "cli/runs.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

#include "buildstep/step.h"
#include "project/command_error.h"
#include "records/id_map.h"
#include "records/restore.h"
#include "platform/process.h"
#include "records/state_file.h"
#include "platform/error_code.h"
#include "numbering/process_file.h"
#include "objects/harvest.h"
#include "platform/file.h"
#include "stable/stable_step.h"

namespace velomark::cli {
namespace fs = std::filesystem;
using namespace project;
using namespace records;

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

namespace {

void Warn(const std::string& text) { std::fprintf(stderr, "velomark: warning: %s\n", text.c_str()); }

std::string Plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The engine's name for a file. A name that its narrow calls cannot spell, or one that leaves no
// room for ".bak" in its path buffers, fails to open rather than being backed up under a name cut short.
StepFile EngineFile(const PathText& file, FileRole role) {
  bool exact = true;
#ifdef _WIN32
  StepFile step{EnginePath(fs::path(file), &exact), role, std::nullopt, true};
#else
  StepFile step{file, role, std::nullopt, true};  // bytes, as the file system has them
#endif
  step.usable = exact && step.path.size() + std::strlen(".bak") < kMaxPath;
  return step;
}

// In the order the IDE's walk gives them: each folder from its last file to its first.
std::vector<StepFile> IdeWalkOrder(const RunRequest& request) {
  std::vector<StepFile> files;
  for (auto it = request.files.headers.rbegin(); it != request.files.headers.rend(); ++it)
    files.push_back(EngineFile(it->path, FileRole::kHeader));
  for (auto it = request.files.sources.rbegin(); it != request.files.sources.rend(); ++it) {
    StepFile source = EngineFile(it->path, FileRole::kSource);
    if (request.database) {
      bool exact = true;
      if (std::optional<fs::path> object = request.database->ObjectFor(fs::path(it->path)))
        source.object = EnginePath(*object, &exact);
      if (!exact) source.object.reset();
    }
    files.push_back(std::move(source));
  }
  return files;
}

std::string Relative(const PathText& file, const fs::path& projectDir) { return LocationOf(file, projectDir); }

// The previous map's files that are among this run's files. An ID that the map gives to such a
// file is its own, whatever holds it elsewhere.
std::unordered_set<std::string> ScannedMapFiles(const RunRequest& request, const std::optional<IdMap>& previous) {
  std::unordered_set<std::string> scanned;
  if (!previous) return scanned;
  std::unordered_set<std::string_view> mapped;
  for (const MapEntry& e : previous->entries) mapped.insert(e.file);
  for (const auto* list : {&request.files.headers, &request.files.sources})
    for (const ProjectFile& project : *list) {
      const PathText& file = project.path;
#ifdef _WIN32
      const std::string relative = Relative(file, request.projectDir);
#else
      std::string buffer;
      const std::string_view relative = LocationView(file, request.projectDir, buffer);
#endif
      if (auto it = mapped.find(relative); it != mapped.end()) scanned.emplace(*it);
    }
  return scanned;
}

// The IDs held outside the files of this run: by the objects of the database's other sources and
// by the previous map's entries for files that are not scanned.
stable::Reservations Reserve(const RunRequest& request, const std::unordered_set<std::string>& scannedMapFiles,
                             const std::optional<IdMap>& previous) {
  stable::Reservations reserved;
  auto hold = [&](const objects::IdNumbers& ids, const std::string& holder) {
    for (std::int32_t n : ids.trace())
      if ((n & 0xFF) >= 0x40 && (n & 0xFF) < 0x80 && reserved.trace[n & 0xFF].empty()) reserved.trace[n & 0xFF] = holder;
    for (std::int32_t n : ids.log())
      if ((n & 0xFF) < 0x80 && reserved.log[n & 0xFF].empty()) reserved.log[n & 0xFF] = holder;
  };
  for (const auto& [source, object] : request.otherObjects) {
    std::error_code ec;
    if (!fs::exists(fs::path(object), ec)) continue;
    const std::string shown = Relative(object, request.projectDir);
    try {
      std::optional<objects::IdNumbers> ids = ReadObjectIds(EnginePath(fs::path(object)).c_str());
      if (!ids) {
        Warn(shown + " is not a 32-bit ELF or COFF object; its IDs are not reserved");
        continue;
      }
      hold(*ids, shown);
    } catch (ERROR_CODE) {
      Warn(shown + " cannot be read as an object; its IDs are not reserved");
    }
  }
  if (previous) {
    for (const MapEntry& e : previous->entries)
      if (scannedMapFiles.count(e.file)) reserved.Of(e.kind)[e.id].clear();
  }
  // Libraries built elsewhere hold their IDs whatever the map says.
  for (const auto& [file, ids] : request.reservedByFiles) hold(ids, file);
  if (!previous) return reserved;
  for (const MapEntry& e : previous->entries) {
    if (scannedMapFiles.count(e.file)) continue;
    std::error_code ec;
    if (!fs::exists(request.projectDir / e.file, ec)) continue;
    std::string& holder = reserved.Of(e.kind)[e.id];
    if (holder.empty()) holder = e.file + ":" + std::to_string(e.line);
  }
  return reserved;
}

IdMap NewMap(const std::vector<stable::ScannedFile>& files, const std::unordered_set<std::string>& scannedMapFiles,
             const std::optional<IdMap>& previous, const RunRequest& request, const stable::StableSummary& summary) {
  IdMap map;
  for (const stable::ScannedFile& file : files)
    for (std::size_t i = 0; i < file.statements.size(); ++i) {
      const stable::HeldStatement& s = file.statements[i];
      std::string text = s.text;
      if (file.ids[i] != s.heldId) {
        // After a restore the map shows only what the sources hold.
        if (request.mapOnly) continue;
        char id[8];
        std::snprintf(id, sizeof id, "%#x", static_cast<unsigned>(file.ids[i]));
        // The text of a very long statement is cut; an ID beyond the cut is not in it.
        if (s.replaceEnd - s.keyword <= text.size()) text.replace(s.replaceBegin - s.keyword, s.replaceEnd - s.replaceBegin, id);
      }
      map.entries.push_back({s.kind, file.ids[i], file.relative, s.line, text});
    }
  if (previous) {
    for (const MapEntry& e : previous->entries) {
      std::error_code ec;
      if (!scannedMapFiles.count(e.file) && fs::exists(request.projectDir / e.file, ec)) map.entries.push_back(e);
    }
  }
  map.traceInUse = summary.trace.inUse;
  map.logInUse = summary.log.inUse;
  return map;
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
  for (const auto& [name, count] : {std::pair{"__TRACE", s.trace}, std::pair{"__LOG", s.log}}) {
    if (count.inUse * 10 >= count.total * 9)
      Warn(std::to_string(count.inUse) + " of " + std::to_string(count.total) + " " + name +
           " IDs are in use; the project is close to running out");
  }
  std::fflush(stdout);
}

// A file of the run, with what the last run's state knows of it. Only files that hold statements
// become ScannedFiles: the others take no part in the plan.
struct Candidate {
  const ProjectFile* file = nullptr;
  FileRole role = FileRole::kHeader;
  const KnownFile* record = nullptr;  // the state's, whatever the file is now
  std::optional<FileStat> stat;
  bool known = false;                 // unchanged since the state was written
};

std::vector<Candidate> Candidates(const RunRequest& request) {
  std::vector<Candidate> candidates;
  candidates.reserve(request.files.headers.size() + request.files.sources.size());
  for (const auto* list : {&request.files.headers, &request.files.sources})
    for (const ProjectFile& file : *list) {
      Candidate c;
      c.file = &file;
      c.role = list == &request.files.headers ? FileRole::kHeader : FileRole::kSource;
      if (request.state) {
#ifdef _WIN32
        c.record = request.state->Find(EngineFile(file.path, c.role).path, candidates.size());
#else
        c.record = request.state->Find(file.path, candidates.size());
#endif
      }
      candidates.push_back(c);
    }
  return candidates;
}

// What a scan would give, from the state.
stable::ScannedFile FromState(const State& state, const StepFile& step, const Candidate& c) {
  stable::ScannedFile file;
  file.path = step.path;
  file.isAssembly = IsAssemblyPath(file.path.c_str());
  file.size = c.stat->size;
  file.statements = state.StatementsOf(*c.record);
#ifdef _WIN32
  Files().GetLastWriteTime(file.path.c_str(), &file.lastWrite);
#else
  file.lastWrite = {c.stat->modified / 1000000000, c.stat->modified % 1000000000};
#endif
  return file;
}

// Scans the files the state does not know on a pool of threads; the results, and the first
// failure reported, do not depend on how many there are. `files` gets the files that hold
// statements, in the candidates' order.
bool ScanAll(std::vector<Candidate>& candidates, const RunRequest& request, StepObserver& output,
             std::vector<stable::ScannedFile>& files) {
  std::vector<std::unique_ptr<stable::ScannedFile>> found(candidates.size());
  std::vector<std::optional<ERROR_CODE>> failures(candidates.size());
  auto one = [&](std::size_t i) {
    Candidate& c = candidates[i];
    // Taken before the file is read: a change after it shows at the next run.
    if (request.stateFile) c.stat = c.file->stat;
#ifdef _WIN32
    if (request.stateFile && !c.stat) c.stat = StatFile(c.file->path);
#else
    // A file the state does not know is stat'ed as it is opened to be read.
    if (request.stateFile && !c.stat && c.record) c.stat = StatFile(c.file->path);
#endif
    if (c.record) {
      c.known = c.stat && c.record->stat == *c.stat;
      // Nothing in it, and nothing changed: nothing to do.
      if (c.known && c.record->statements == KnownFile::kNone) return;
    }
    try {
      StepFile step = EngineFile(c.file->path, c.role);
      // Named for the plan only when it holds statements: most files hold none.
      stable::ScannedFile file = c.known ? FromState(*request.state, step, c)
                                         : stable::ScanFile(std::move(step), std::string(), request.jobs);
#ifndef _WIN32
      if (request.stateFile && !c.stat)
        c.stat = FileStat{file.size, file.lastWrite.high * 1000000000LL + file.lastWrite.low, file.changed, file.inode};
#endif
      if (file.statements.empty()) return;
      file.relative = Relative(c.file->path, request.projectDir);
      file.tag = i;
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
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t first; (first = next.fetch_add(kRun)) < candidates.size();) {
      for (std::size_t i = first; i < std::min(first + kRun, candidates.size()); ++i) {
        if (output.StopRequested()) return;
        one(i);
      }
    }
  };
  std::vector<std::thread> pool;
  const int threads = std::max(1, std::min<int>(request.jobs, static_cast<int>(candidates.size())));
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  if (output.StopRequested()) return false;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (failures[i]) {
      ReportFailure(output, *failures[i], EngineFile(candidates[i].file->path, candidates[i].role).path.c_str());
      return false;
    }
    if (found[i]) files.push_back(std::move(*found[i]));
  }
  return true;
}

// Every file as the state knew it, none rewritten, none gone, the same database: a run without
// edits need not even put the state together again.
bool StateIsCurrent(const RunRequest& request, const std::vector<Candidate>& candidates,
                    const std::vector<stable::ScannedFile>& files) {
  if (!request.state || request.state->files.size() != candidates.size()) return false;
  if (!(request.state->database == request.databaseSeen)) return false;
  for (const Candidate& c : candidates)
    if (!c.known) return false;
  for (const stable::ScannedFile& file : files)
    if (file.changes) return false;
  return true;
}

// The state that was read, when it can be kept with records for the files that changed added to
// it: the same database, the same files, and not grown to more than twice their number.
const State* StateToExtend(const RunRequest& request, const std::vector<Candidate>& candidates) {
  const State* state = request.state ? &*request.state : nullptr;
  if (!state || state->files.size() != candidates.size() || state->records > 2 * candidates.size()) return nullptr;
  if (!(state->database == request.databaseSeen)) return nullptr;
  for (const Candidate& c : candidates)
    if (!c.record) return nullptr;
  return state;
}

std::vector<std::pair<std::string, std::string>> OtherObjectsAsText(const RunRequest& request) {
  std::vector<std::pair<std::string, std::string>> objects;
  for (const auto& [source, object] : request.otherObjects) objects.emplace_back(Utf8(source), Utf8(object));
  return objects;
}

// The records of the state after a successful run: the files as they are now, in the run's order
// (only those that changed when `extended` is to be kept). The ones just rewritten are read
// again, so that a run without edits after this one finds its state unchanged too.
StateWriter StateRecords(const RunRequest& request, const std::vector<Candidate>& candidates,
                         const std::vector<stable::ScannedFile>& files, const State* extended) {
  StateWriter writer = extended ? StateWriter() : StateWriter(request.databaseSeen, OtherObjectsAsText(request));
  // A whole state of 100,000 files is some 11 MB: it goes to its file as it is put together.
  if (!extended) writer.StreamTo(*request.stateFile);
  std::vector<const stable::ScannedFile*> byTag(candidates.size(), nullptr);
  for (const stable::ScannedFile& file : files) byTag[file.tag] = &file;
  static const std::vector<stable::HeldStatement> kNone;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    const stable::ScannedFile* file = byTag[i];
    const bool changes = file && file->changes;
    if (extended && c.known && !changes) continue;
    const StepFile step = EngineFile(c.file->path, c.role);
    std::optional<FileStat> stat = c.stat && !changes ? c.stat : StatFile(c.file->path);
    if (!stat) continue;
    if (!changes) {
      writer.File(step.path, *stat, file ? file->statements : kNone);
      continue;
    }
    try {
      writer.File(step.path, *stat, stable::ScanFile(step, file->relative, request.jobs).statements);
    } catch (ERROR_CODE) {
      // Left out: the next run reads it.
    }
  }
  return writer;
}

// Writes the state after a successful run: records for the changed files added to the state that
// was read where it can be kept, else the whole state again.
bool WriteState(const RunRequest& request, const std::vector<Candidate>& candidates,
                const std::vector<stable::ScannedFile>& files) {
  if (const State* extended = StateToExtend(request, candidates)) {
    if (StateRecords(request, candidates, files, extended).AddTo(*request.stateFile, *extended)) return true;
  }
  return StateRecords(request, candidates, files, nullptr).WriteTo(*request.stateFile);
}

}  // namespace

void WriteStartMessage() {
  ConsoleOutput output;
  output.WriteOutput(kStartMessage);
}

int RunRenumber(const RunRequest& request) {
  ConsoleOutput output;
  IdPools pools;
  pools.Fill();
  return RunIdeStep(IdeWalkOrder(request), pools, output) ? 0 : 1;
}

// Says nothing; for the map's update after a restore.
class QuietOutput final : public StepObserver {
 public:
  void WriteOutput(const char*) override {}
  bool StopRequested() override { return StopSignal() != 0; }
};

int RunRestore(const RunRequest& request, const std::set<fs::path>& named, Journal& journal) {
  int status = ExchangeWithBackups(request.files, named, journal);
  if (status != 0 || !request.map) return status;
  RunRequest update = request;
  update.mapOnly = true;
  return RunStable(update);
}

int RunStable(const RunRequest& request) {
  ConsoleOutput console;
  QuietOutput quiet;
  StepObserver& output = request.mapOnly ? static_cast<StepObserver&>(quiet) : console;
  std::optional<IdMap> previous;
  if (request.map) {
    try {
      previous = ReadIdMap(*request.map);
    } catch (const CommandError& e) {
      Warn(std::string(e.what()) + "; it is ignored");
    }
  }
  std::vector<Candidate> candidates = Candidates(request);
  std::vector<stable::ScannedFile> files;
  if (!ScanAll(candidates, request, output, files)) return 1;
  const std::unordered_set<std::string> scannedMapFiles = ScannedMapFiles(request, previous);

  stable::Reservations reserved = Reserve(request, scannedMapFiles, previous);
  stable::StableSummary summary;
  if (!stable::RunStableStep(files, reserved, request.check || request.mapOnly, output, summary)) return 1;
  summary.healed = request.healed;
  if (!request.mapOnly) PrintSummary(summary, request.check);
  if (request.check) return summary.numberedFiles > 0 || request.needsHealing ? 1 : 0;
  if (request.map && !WriteIfChanged(*request.map, IdMapText(NewMap(files, scannedMapFiles, previous, request, summary)))) {
    std::fprintf(stderr, "velomark: cannot write the ID map %s\n", request.map->string().c_str());
    return 1;
  }
  if (request.stateFile && !StateIsCurrent(request, candidates, files) && !WriteState(request, candidates, files)) {
    Warn("cannot write the state file " + request.stateFile->string());
  }
  return 0;
}

}  // namespace velomark::cli
