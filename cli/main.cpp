// velomark: numbers the __TRACE and __LOG statements of a project on disk, as a pre-build step.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <future>
#include <thread>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "buildstep/step.h"
#include "project/command_error.h"
#include "project/compile_db.h"
#include "project/exclude.h"
#include "platform/process.h"
#include "project/project_files.h"
#include "platform/project_lock.h"
#include "cli/runs.h"
#include "objects/archive.h"
#include "platform/error_code.h"
#include "platform/file_stat.h"
#include "records/journal.h"
#include "records/state_file.h"

namespace fs = std::filesystem;
using namespace velomark;
using namespace velomark::cli;
using namespace velomark::project;
using namespace velomark::records;

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

constexpr char kUsage[] =
    "Usage: velomark [OPTIONS] [PATH...]\n"
    "Gives every trace and log statement of a project an ID that is unique within it; run it before\n"
    "each build. A statement keeps the ID it holds; only statements without a valid, unique ID get one.\n"
    "\n"
    "PATHs are files or folders (default: the project directory). Folders are searched recursively,\n"
    "passing over hidden folders and the build folder. Headers are *.h and *.inc; sources are *.c, *.s\n"
    "and *.asm.\n"
    "\n"
    "Options:\n"
    "  -p BUILD_DIR             read BUILD_DIR/compile_commands.json: the IDs in the objects of sources\n"
    "                           that are not scanned are reserved\n"
    "      --compile-commands FILE\n"
    "                           read the compilation database FILE instead\n"
    "      --project-dir DIR    the project directory (default: the nearest folder upward that holds\n"
    "                           velomark-ids.json, else the current one)\n"
    "      --header FILE        list FILE as a header, whatever its name\n"
    "      --source FILE        list FILE as a source, whatever its name\n"
    "      --exclude PATTERN    leave matching files out (repeatable; * and ? stay within a folder)\n"
    "      --map FILE           write the ID map to FILE (default: velomark-ids.json in the project)\n"
    "      --no-map             write no ID map\n"
    "      --reserve FILE       reserve the IDs of an object or ar archive built elsewhere (repeatable)\n"
    "      --check              change nothing; exit with 1 when a statement would get a new ID\n"
    "      --renumber           number every statement afresh, as the IDE's build step does\n"
    "      --restore            exchange each listed file that has a .bak with it (again: undone)\n"
    "      --no-wait            fail at once when another run holds the project, rather than wait\n"
    "      --state FILE         remember what each file held in FILE, so that unchanged files are not\n"
    "                           read again (default with -p: BUILD_DIR/.velomark-state)\n"
    "      --no-state           keep no state file\n"
    "  -j N                     scan with N threads (default: one per core)\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "Exit status: 0 when all went well, 1 when a file could not be numbered (or, with --check, when\n"
    "one would change), 2 for bad usage.\n";

struct Options {
  bool help = false;
  bool version = false;
  std::optional<fs::path> buildDir;
  std::optional<fs::path> compileCommands;
  std::optional<fs::path> projectDir;
  FileRequest files;
  std::vector<std::string> excludes;
  std::optional<fs::path> map;
  bool noMap = false;
  bool check = false;
  bool renumber = false;
  bool noWait = false;
  std::optional<fs::path> state;
  bool noState = false;
  int jobs = 0;  // 0: as many as the machine has cores
  bool restore = false;
  std::vector<fs::path> reserve;
};

enum LongOnly { kCompileCommands = 256, kProjectDir, kHeader, kSource, kVersion, kExclude, kMap, kNoMap, kCheck, kRenumber, kNoWait, kState, kNoState, kRestore, kReserve };

int ParseJobs(const char* text) {
  char* end = nullptr;
  long jobs = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || jobs < 1 || jobs > 256) throw CommandError(std::string("-j needs a number from 1 to 256, not ") + text);
  return static_cast<int>(jobs);
}

Options ParseOptions(int argc, char** argv) {
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {"compile-commands", required_argument, nullptr, kCompileCommands},
      {"project-dir", required_argument, nullptr, kProjectDir},
      {"header", required_argument, nullptr, kHeader},
      {"source", required_argument, nullptr, kSource},
      {"exclude", required_argument, nullptr, kExclude},
      {"map", required_argument, nullptr, kMap},
      {"no-map", no_argument, nullptr, kNoMap},
      {"check", no_argument, nullptr, kCheck},
      {"renumber", no_argument, nullptr, kRenumber},
      {"no-wait", no_argument, nullptr, kNoWait},
      {"state", required_argument, nullptr, kState},
      {"no-state", no_argument, nullptr, kNoState},
      {"restore", no_argument, nullptr, kRestore},
      {"reserve", required_argument, nullptr, kReserve},
      {nullptr, 0, nullptr, 0},
  };
  Options options;
  opterr = 0;  // our own one-line messages
  int c;
  while ((c = getopt_long(argc, argv, ":hp:j:", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'h': options.help = true; break;
      case kVersion: options.version = true; break;
      case 'p': options.buildDir = optarg; break;
      case kCompileCommands: options.compileCommands = optarg; break;
      case kProjectDir: options.projectDir = optarg; break;
      case kHeader: options.files.headers.emplace_back(optarg); break;
      case kSource: options.files.sources.emplace_back(optarg); break;
      case kExclude: options.excludes.emplace_back(optarg); break;
      case kMap: options.map = optarg; break;
      case kNoMap: options.noMap = true; break;
      case kCheck: options.check = true; break;
      case kRenumber: options.renumber = true; break;
      case kNoWait: options.noWait = true; break;
      case kState: options.state = optarg; break;
      case kNoState: options.noState = true; break;
      case kRestore: options.restore = true; break;
      case kReserve: options.reserve.emplace_back(optarg); break;
      case 'j': options.jobs = ParseJobs(optarg); break;
      case ':': throw CommandError(std::string("option ") + argv[optind - 1] + " needs an argument");
      default: {
        std::string name = optopt ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
        throw CommandError("unknown option " + name + " (see velomark --help)");
      }
    }
  }
  if (options.buildDir && options.compileCommands)
    throw CommandError("-p and --compile-commands both name a compilation database; give one");
  if (options.renumber && (options.map || options.noMap || options.check || !options.excludes.empty() ||
                            options.state || options.noState || !options.reserve.empty()))
    throw CommandError(
        "--renumber numbers as the IDE does: --map, --no-map, --check, --exclude, --reserve, --state and --no-state "
        "do not apply");
  if (options.state && options.noState) throw CommandError("--state and --no-state contradict each other");
  if (options.restore && (options.renumber || options.check))
    throw CommandError("--restore exchanges files with their backups: --renumber and --check do not apply");
  if (options.map && options.noMap) throw CommandError("--map and --no-map contradict each other");
  for (int i = optind; i < argc; ++i) options.files.paths.emplace_back(argv[i]);
  return options;
}

constexpr char kMapName[] = "velomark-ids.json";

// Run from a subfolder, the project is still the one whose map lies above: as git finds its
// repository, so that no file outside the folder is forgotten.
fs::path FindProjectDirectory() {
  const fs::path cwd = AbsoluteNormal(fs::current_path());
  std::error_code ec;
  for (fs::path dir = cwd;; dir = dir.parent_path()) {
    if (fs::exists(dir / kMapName, ec)) return dir;
    if (dir == dir.parent_path()) return cwd;
  }
}

fs::path ProjectDirectory(const Options& options) {
  fs::path dir = options.projectDir ? AbsoluteNormal(*options.projectDir)
                 : options.renumber ? AbsoluteNormal(fs::current_path())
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

// The state of the last run, trusted whole or not at all.
std::optional<State> LoadState(const fs::path& file) {
  std::string problem;
  std::optional<State> state = ReadState(file, problem);
  if (!problem.empty())
    std::fprintf(stderr, "velomark: the state file %s %s; every file is read again\n", file.string().c_str(),
                 problem.c_str());
  return state;
}

// The database's entries, read while the folders are searched unless the state's first lines say
// that it is the one the state has seen, so that it will most likely not be needed.
std::future<DatabaseEntries> ReadEntriesMeanwhile(const std::optional<fs::path>& database,
                                                  const std::optional<FileStat>& stat,
                                                  const std::optional<fs::path>& stateFile) {
  if (!database) return {};
  if (stateFile) {
    std::optional<DatabaseSeen> seen = PeekDatabase(*stateFile);
    if (seen && stat && seen->present && seen->stat == *stat) return {};
  }
  return std::async(std::launch::async, CompilationDatabase::ReadEntries, *database);
}

// The objects of the database's sources that are not among the run's files: those the state
// noted when neither the database nor the files have changed, else what the database says.
// `stat` is the database's, taken before it was read.
void ReadDatabase(const std::optional<fs::path>& file, const std::optional<FileStat>& stat, bool renumber,
                  std::future<DatabaseEntries>& read, RunRequest& request) {
  if (!file) return;
  auto entries = [&] { return read.valid() ? read.get() : CompilationDatabase::ReadEntries(*file); };
  if (renumber) {
    request.database = CompilationDatabase::FromEntries(entries());
    return;
  }
  DatabaseSeen& seen = request.databaseSeen;
  seen.present = true;
  if (stat) seen.stat = *stat;
  FilesFingerprint fingerprint;
  for (const auto* list : {&request.files.headers, &request.files.sources})
    for (const ProjectFile& project : *list) {
      const PathText& key = project.Key();
      fingerprint.Add(std::string_view(reinterpret_cast<const char*>(key.data()), key.size() * sizeof key[0]));
    }
  seen.filesFingerprint = fingerprint.value();
  if (stat && request.state && request.state->database == seen) {
    for (const auto& [source, object] : request.state->otherObjects)
      request.otherObjects.emplace_back(PathFromUtf8(source), PathFromUtf8(object));
    return;
  }
  // A source spelled as one of the run's sources is that file: only the others need resolving.
  const PathSet sources(request.files.sources, false);
  CompilationDatabase database =
      CompilationDatabase::FromEntries(entries(), [&](const PathText& source) { return sources.contains(source); });
  if (!database.Objects().empty()) {
    const PathSet headerKeys(request.files.headers, true), sourceKeys(request.files.sources, true);
    for (const auto& [source, object] : database.Objects())
      if (!headerKeys.contains(source) && !sourceKeys.contains(source)) request.otherObjects.emplace_back(source, object);
  }
  std::sort(request.otherObjects.begin(), request.otherObjects.end());
}

// Headers of the trace library and excluded files are left out; paths stay bytes.
ProjectFiles ChosenFiles(const Options& options, const fs::path& projectDir, bool stat) {
  FileRequest request = options.files;
  request.stat = stat;
  if (request.paths.empty() && request.headers.empty() && request.sources.empty())
    request.paths.push_back(projectDir);
  if (options.buildDir) request.buildFolder = *options.buildDir;
  ProjectFiles files = CollectProjectFiles(request);
  Exclusions exclusions;
  for (const std::string& pattern : options.excludes) exclusions.Add(pattern);
  auto keep = [&](std::vector<ProjectFile>& list, bool headers) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const ProjectFile& file) {
#ifdef _WIN32
                                const std::string name = fs::path(file.path).filename().string();
#else
                                const std::string_view name =
                                    std::string_view(file.path).substr(file.path.find_last_of('/') + 1);
#endif
                                return (headers && velomark::IsTraceLibraryName(std::string_view(name))) ||
                                       (!exclusions.empty() && exclusions.Excludes(LocationOf(file.path, projectDir)));
                              }),
               list.end());
  };
  keep(files.headers, true);
  keep(files.sources, false);
  return files;
}

// The files the user listed one by one rather than through a folder.
std::set<fs::path> NamedFiles(const Options& options) {
  std::set<fs::path> named;
  std::error_code ec;
  for (const auto* list : {&options.files.paths, &options.files.headers, &options.files.sources})
    for (const fs::path& path : *list)
      if (!fs::is_directory(path, ec)) named.insert(AbsoluteNormal(path));
  return named;
}

// The IDs of objects and archives built elsewhere, read before anything is written.
std::vector<std::pair<std::string, velomark::objects::IdNumbers>> ReservedByFiles(const Options& options) {
  std::vector<std::pair<std::string, velomark::objects::IdNumbers>> reserved;
  for (const fs::path& file : options.reserve) {
    std::optional<velomark::objects::IdNumbers> ids;
    try {
      ids = velomark::ReadReservedIds(file.string().c_str());
    } catch (velomark::ERROR_CODE code) {
      throw CommandError(file.string() + (code == velomark::ERR_OPEN ? " cannot be read" : " is a damaged object or archive"));
    }
    if (!ids) throw CommandError(file.string() + " holds no 32-bit ELF or COFF object");
    reserved.emplace_back(file.string(), std::move(*ids));
  }
  return reserved;
}

int Run(const Options& options) {
  RunRequest request;
  request.reservedByFiles = ReservedByFiles(options);
  request.projectDir = ProjectDirectory(options);
  ProjectLock lock(request.projectDir, !options.noWait, [] { return g_stopSignal != 0; });
  if (!lock.held()) {
    if (g_stopSignal) return 1;
    std::fprintf(stderr, "velomark: another run in %s has not finished; try again when it has\n",
                 request.projectDir.string().c_str());
    return 1;
  }
  const fs::path journalFile = request.projectDir / ".velomark-journal";
  if (options.check) {
    // Healing writes, so a check only says that it is needed.
    request.needsHealing = !ReadJournal(journalFile).empty();
    if (request.needsHealing)
      std::printf("An interrupted run left %s; a run without --check heals it.\n", journalFile.string().c_str());
  } else {
    request.healed = HealJournal(journalFile);
  }
  if (!options.renumber && !options.noState) {
    if (options.state) request.stateFile = AbsoluteNormal(*options.state);
    else if (options.buildDir) request.stateFile = AbsoluteNormal(*options.buildDir / ".velomark-state");
  }
  // The state, and the database where it will be needed, are read while the folders are searched.
  const std::optional<fs::path> databaseFile = DatabaseFile(options);
  const std::optional<FileStat> databaseStat = databaseFile ? StatFile(*databaseFile) : std::nullopt;
  std::future<std::optional<State>> state;
  if (request.stateFile) state = std::async(std::launch::async, LoadState, *request.stateFile);
  std::future<DatabaseEntries> entries = ReadEntriesMeanwhile(databaseFile, databaseStat, request.stateFile);
  std::optional<ProjectFiles> files;
  try {
    // Without a state every file is read, and stat'ed then; a state's files are stat'ed as found.
    std::error_code ec;
    files = ChosenFiles(options, request.projectDir, request.stateFile && fs::exists(*request.stateFile, ec));
  } catch (...) {
    // The search's failure is the one to tell.
    if (state.valid()) state.wait();
    if (entries.valid()) entries.wait();
    throw;
  }
  if (state.valid()) request.state = state.get();
  request.files = std::move(*files);
  ReadDatabase(databaseFile, databaseStat, options.renumber, entries, request);
  request.jobs = options.jobs > 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  if (!options.restore) WriteStartMessage();
  if (!options.noMap) request.map = options.map.value_or(request.projectDir / kMapName);
  request.check = options.check;
  Journal journal(journalFile);
  velomark::ReplacementJournal* previous = velomark::SetReplacementJournal(options.check ? nullptr : &journal);
  int status = options.restore    ? RunRestore(request, NamedFiles(options), journal)
               : options.renumber ? RunRenumber(request)
                                  : RunStable(request);
  velomark::SetReplacementJournal(previous);
  journal.Close();
  return status;
}


void OnStopSignal(int signal) { g_stopSignal = signal; }

// Messages lost on a full disk or a closed pipe are a failure of the run.
int CloseStandardOutput(int status) {
  const bool failed = std::ferror(stdout) != 0;
  if (std::fclose(stdout) != 0 || failed) {
    std::fprintf(stderr, "velomark: cannot write to standard output\n");
    return status == 0 ? 1 : status;
  }
  return status;
}

int Main(int argc, char** argv) {
  try {
    Options options = ParseOptions(argc, argv);
    if (options.help) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (options.version) {
      std::puts("velomark " VELOMARK_VERSION);
      return 0;
    }
    int status = Run(options);
    if (g_stopSignal) return 128 + g_stopSignal;
    return status;
  } catch (const CommandError& e) {
    std::fprintf(stderr, "velomark: %s\n", e.what());
  } catch (const LockError& e) {
    std::fprintf(stderr, "velomark: %s\n", e.what());
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "velomark: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "velomark: out of memory\n");
    return 1;
  }
  return 2;
}

}  // namespace

int velomark::cli::StopSignal() { return g_stopSignal; }

int main(int argc, char** argv) {
  PrepareProcess(argc, argv, OnStopSignal);
  return CloseStandardOutput(Main(argc, argv));
}
