// Works out what a run starts from: the folders are searched while the state and the database are read.
#include "cli/inputs.h"

#include <algorithm>
#include <exception>
#include <string>
#include <future>

#include "base/step_file.h"
#include "cli/ignored.h"
#include "objects/archive.h"
#include "base/error_code.h"
#include "platform/file_stat.h"
#include "platform/process.h"
#include "platform/program.h"
#include "base/command_error.h"
#include "project/exclude.h"
#include "project/git_ignores.h"

namespace velomark::cli {
namespace fs = std::filesystem;
using namespace project;

namespace {

constexpr char kMapName[] = "velomark-ids.json";
// On 15 processors a no-op over a hundred thousand files still gained up to 15 threads, a run that
// reads every file nothing past 8: a machine of many more shares its folders' locks among them all.
constexpr int kMostJobsByDefault = 16;

// Run from a subfolder, the project is still the one whose map lies above, so that no file
// outside the folder is forgotten. A project not yet numbered is its git work tree, at whose top
// the map is committed; only outside any work tree is it the current folder.
fs::path FindProjectDirectory() {
  const fs::path cwd = AsOnDisk(fs::current_path());
  auto nearest = [&](auto holds) -> std::optional<fs::path> {
    for (fs::path dir = cwd;; dir = dir.parent_path()) {
      if (holds(dir)) return dir;
      if (dir == dir.parent_path()) return std::nullopt;
    }
  };
  std::error_code ec;
  if (std::optional<fs::path> dir = nearest([&](const fs::path& d) { return fs::exists(d / kMapName, ec); }))
    return *dir;
  return GitWorkTreeOf(cwd).value_or(cwd);
}

fs::path ProjectDirectory(const Options& options) {
  fs::path dir = options.projectDir ? AsOnDisk(*options.projectDir)
                 : options.renumber ? AsOnDisk(fs::current_path())
                                    : FindProjectDirectory();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw CommandError("cannot find the project directory " + dir.string());
  return dir;
}

std::optional<fs::path> DatabaseFile(const Options& options) {
  if (options.buildDir) {
    std::error_code ec;
    if (!fs::is_directory(*options.buildDir, ec))
      throw CommandError("cannot find the build folder " + options.buildDir->string());
    return *options.buildDir / "compile_commands.json";
  }
  return options.compileCommands;
}

// The database's entries, when they are read while the folders are searched.
struct EarlyEntries {
  bool read = false;
  DatabaseEntries entries;
  std::exception_ptr error;  // told when they are needed, as if they were read then
};

// The database is read while the folders are searched unless the state's first lines say that it
// is the one the state has seen, so that it will most likely not be needed.
bool ReadEarly(const std::optional<fs::path>& database, const std::optional<FileStat>& stat,
               const records::RunState& state) {
  if (!database) return false;
  std::optional<records::DatabaseSeen> seen = state.PeekDatabase();
  return !(seen && stat && seen->present && seen->stat == *stat);
}

// The objects of the database's sources that are not among the run's files: those the state
// noted when neither the database nor the files have changed, else what the database says.
// `stat` is the database's, taken before it was read.
void ReadDatabase(const std::optional<fs::path>& file, const std::optional<FileStat>& stat, bool renumber,
                  EarlyEntries& early, RunSources& runSources, std::vector<std::uint64_t>& keyHashes,
                  const records::RunState& state, ThreadPool& pool, ProjectInputs& inputs) {
  if (!file) return;
  auto entries = [&] {
    if (!early.read) {
      if (!renumber) runSources.Set(inputs.files.sources);
      return CompilationDatabase::ReadEntries(*file, &runSources);
    }
    if (early.error) std::rethrow_exception(early.error);
    return std::move(early.entries);
  };
  if (renumber) {
    inputs.database = CompilationDatabase::FromEntries(entries());
    return;
  }
  records::DatabaseSeen& seen = inputs.databaseSeen;
  seen.present = true;
  if (stat) seen.stat = *stat;
  const std::size_t headers = inputs.files.headers.size();
  if (keyHashes.size() != headers + inputs.files.sources.size()) {
    ResizeOnThreads(keyHashes, headers + inputs.files.sources.size(), pool);
    pool.ForEachInRuns(keyHashes.size(), 256, [&](std::size_t i) {
      keyHashes[i] = KeyHash(i < headers ? inputs.files.headers[i] : inputs.files.sources[i - headers]);
    });
  }
  records::FilesFingerprint fingerprint;
  for (std::uint64_t hash : keyHashes) fingerprint.Add(hash);
  seen.filesFingerprint = fingerprint.value();
  if (stat) {
    if (std::optional<records::OtherObjects> known = state.OtherObjectsSeen(seen)) {
      inputs.otherObjects = std::move(*known);
      return;
    }
  }
  // A source spelled as one of the run's sources is that file: only the others need resolving.
  DatabaseEntries read = entries();
  const PathSet& sources = *runSources.get();
  CompilationDatabase database =
      CompilationDatabase::FromEntries(read, [&](const PathText& source) { return sources.contains(source); });
  if (!database.Objects().empty()) {
    const PathSet headerKeys(inputs.files.headers, true), sourceKeys(inputs.files.sources, true);
    for (const auto& [source, object] : database.Objects())
      if (!headerKeys.contains(source) && !sourceKeys.contains(source))
        inputs.otherObjects.emplace_back(source, DiskSpelling(object));  // named in messages
  }
  std::sort(inputs.otherObjects.begin(), inputs.otherObjects.end());
}

// Headers of the trace library and excluded files are left out; paths stay bytes.
// PATHs choose which files the command's own numbering may write; it reads every file of the
// project all the same, for the IDs they hold.
ProjectFiles ChosenFiles(const Options& options, const fs::path& projectDir, bool stat, ThreadPool& pool) {
  FileRequest request = options.files;
  request.stat = stat;
  if (options.buildDir) request.buildFolder = *options.buildDir;
  request.pool = &pool;
  const bool partial = !request.paths.empty() || !request.headers.empty() || !request.sources.empty();
  const bool gitignores = !options.renumber && !options.noIgnore;
  // Left out as they are listed, on the pool's threads.
  request.passOverHeader = IsTraceLibraryName<fs::path::value_type>;
  if (!partial) request.paths.push_back(projectDir);
  if (!partial) request.gitignores = gitignores;
  // The command's own numbering reads the whole project in one read-only search, in which the
  // folders named are marked writable rather than searched again; only files named are merged in.
  const bool readsWhole = partial && !options.renumber;
  FileRequest whole;
  if (readsWhole) {
    std::error_code ec;
    std::vector<fs::path> rest;
    for (const fs::path& path : request.paths)
      (fs::is_directory(path, ec) && SearchReaches(projectDir, path, request.buildFolder) ? whole.writableBelow : rest)
          .push_back(path);
    request.paths = std::move(rest);
    whole.paths.push_back(projectDir);
    whole.buildFolder = request.buildFolder;
    whole.stat = stat;
    whole.pool = &pool;
    // Read for their IDs alone: a folder of the project that cannot be read does not stop a run
    // that is not to write there.
    whole.passOverUnreadable = true;
    whole.readOnly = true;
    whole.gitignores = gitignores;
    whole.passOverHeader = request.passOverHeader;
  }
  const bool named = !request.paths.empty() || !request.headers.empty() || !request.sources.empty();
  ProjectFiles files = named ? CollectProjectFiles(request) : ProjectFiles();
  if (readsWhole)
    files = named ? WithTheRestReadOnly(std::move(files), CollectProjectFiles(whole)) : CollectProjectFiles(whole);
  Exclusions exclusions;
  for (const std::string& pattern : options.excludes) exclusions.Add(pattern);
  // Decided on the pool's threads, for a hundred thousand files; then the list closes up.
  auto keep = [&](std::vector<ProjectFile>& list) {
    if (exclusions.empty()) return;
    std::vector<char> out(list.size());
    pool.ForEachInRuns(list.size(), 256,
                       [&](std::size_t i) { out[i] = exclusions.Excludes(LocationOf(list[i].path, projectDir)); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (!out[i]) {
        if (kept != i) list[kept] = std::move(list[i]);
        ++kept;
      }
    list.resize(kept);
  };
  keep(files.headers);
  keep(files.sources);
  return files;
}

std::string ReserveFailureText(const std::string& file, ERROR_CODE code, const objects::ReserveFailure& failure) {
  if (failure.sixtyFourBit) {
    return file + (failure.member.empty() ? " is a 64-bit object" : " holds a 64-bit object, " + failure.member) +
           "; only 32-bit ELF and COFF objects hold IDs";
  }
  // Only a thin archive's member is opened besides the file itself.
  if (code == ERR_OPEN) {
    return failure.member.empty() ? file + " cannot be read"
                                  : file + " is a thin archive whose member " + failure.member + " cannot be read";
  }
  return file + " is a damaged object or archive";
}

}  // namespace

std::set<fs::path> NamedFiles(const Options& options) {
  std::set<fs::path> named;
  std::error_code ec;
  for (const auto* list : {&options.files.paths, &options.files.headers, &options.files.sources})
    for (const fs::path& path : *list)
      if (!fs::is_directory(path, ec)) named.insert(AsOnDisk(path));
  return named;
}

std::vector<std::pair<std::string, objects::IdNumbers>> IdsInFiles(const std::vector<fs::path>& files) {
  std::vector<std::pair<std::string, objects::IdNumbers>> reserved;
  for (const fs::path& file : files) {
    std::optional<objects::IdNumbers> ids;
    objects::ReserveFailure failure;
    try {
      ids = ReadReservedIds(file.string().c_str(), &failure);
    } catch (ERROR_CODE code) {
      throw CommandError(ReserveFailureText(file.string(), code, failure));
    }
    if (!ids) throw CommandError(file.string() + " holds no 32-bit ELF or COFF object");
    reserved.emplace_back(file.string(), std::move(*ids));
  }
  return reserved;
}

RunSettings SettingsOf(const Options& options) {
  RunSettings settings;
  settings.projectDir = ProjectDirectory(options);
  if (!options.noMap) settings.map = options.map.value_or(settings.projectDir / kMapName);
  if (settings.map) settings.mapName = LocationOf(*settings.map, settings.projectDir);
  settings.idHeader = options.idHeader;
  settings.check = options.check;
  settings.jobs = options.jobs > 0 ? options.jobs : std::min(UsableProcessors(), kMostJobsByDefault);
  return settings;
}

records::RunState StateOf(const Options& options) {
  if (options.renumber || options.noState) return records::RunState();
  if (options.state) return records::RunState(AsOnDisk(*options.state));
  if (options.buildDir) return records::RunState(AsOnDisk(*options.buildDir / ".velomark-state"));
  return records::RunState();
}

void GatherInputs(const Options& options, const RunSettings& settings, records::RunState& state, ThreadPool& pool,
                  ProjectInputs& inputs) {
  const std::optional<fs::path> databaseFile = DatabaseFile(options);
  const std::optional<FileStat> databaseStat = databaseFile ? StatFile(*databaseFile) : std::nullopt;
  EarlyEntries early;
  early.read = ReadEarly(databaseFile, databaseStat, state);
  // The state, and the database where it will be needed, are read while the folders are searched:
  // each on a thread of its own beside the pool's, as their reading waits mostly on the disk and
  // the parser, and a run at -j 1 would otherwise wait for them after its walk.
  std::future<void> loaded;
  if (state.kept()) loaded = RunBeside([&] { state.Load(); });
  // The run's sources, once they are known, so that the database's entries of them are not held.
  RunSources runSources;
  std::future<void> read;
  if (early.read)
    read = RunBeside([&] {
      try {
        early.entries = CompilationDatabase::ReadEntries(*databaseFile, options.renumber ? nullptr : &runSources);
      } catch (...) {
        early.error = std::current_exception();
      }
    });
  // The hashes of the files' keys, for git's and the database's fingerprints: worked out once,
  // and let go before the scan, as there is one for each of a million files.
  std::vector<std::uint64_t> keyHashes;
  // Without a state, git's whole answer will be needed whatever the walk finds.
  const bool ignores = !options.renumber && !options.noIgnore;
  std::future<GitAnswer> gitAnswer;
  if (ignores && !state.Exists()) gitAnswer = AskGitEarly(settings.projectDir, state.kept());
  std::optional<ProjectFiles> files;
  try {
    // Without a state every file is read, and stat'ed then; a state's files are stat'ed as found.
    files = ChosenFiles(options, settings.projectDir, state.Exists(), pool);
  } catch (...) {
    // The search's failure is the one to tell; git, asked beside it, is not waited for.
    AbandonPrograms();
    if (loaded.valid()) loaded.wait();
    if (read.valid()) read.wait();
    throw;
  }
  if (loaded.valid()) loaded.get();
  inputs.files = std::move(*files);
  if (ignores)
    inputs.ignores =
        LeaveOutIgnored(settings.projectDir, NamedFiles(options), state, pool, inputs.files, keyHashes, gitAnswer);
  // Wanted only by a reading of the database under way; a set of 50,000 paths is not free.
  if (!options.renumber && read.valid()) runSources.Set(inputs.files.sources);
  if (read.valid()) read.get();
  ReadDatabase(databaseFile, databaseStat, options.renumber, early, runSources, keyHashes, state, pool, inputs);
}

}  // namespace velomark::cli
