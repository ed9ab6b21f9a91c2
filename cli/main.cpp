// velomark: numbers the __TRACE and __LOG statements of a project on disk, as a pre-build step.
#include <getopt.h>

#include <csignal>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_error.h"
#include "cli/compile_db.h"
#include "cli/exclude.h"
#include "cli/process.h"
#include "cli/project_files.h"
#include "cli/project_lock.h"
#include "cli/runs.h"

namespace fs = std::filesystem;
using namespace velomark::cli;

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
    "      --project-dir DIR    the project directory (default: the current directory)\n"
    "      --header FILE        list FILE as a header, whatever its name\n"
    "      --source FILE        list FILE as a source, whatever its name\n"
    "      --exclude PATTERN    leave matching files out (repeatable; * and ? stay within a folder)\n"
    "      --map FILE           write the ID map to FILE (default: velomark-ids.json in the project)\n"
    "      --no-map             write no ID map\n"
    "      --check              change nothing; exit with 1 when a statement would get a new ID\n"
    "      --renumber           number every statement afresh, as the IDE's build step does\n"
    "      --no-wait            fail at once when another run holds the project, rather than wait\n"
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
};

enum LongOnly { kCompileCommands = 256, kProjectDir, kHeader, kSource, kVersion, kExclude, kMap, kNoMap, kCheck, kRenumber, kNoWait };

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
      {nullptr, 0, nullptr, 0},
  };
  Options options;
  opterr = 0;  // our own one-line messages
  int c;
  while ((c = getopt_long(argc, argv, ":hp:", kOptions, nullptr)) != -1) {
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
      case ':': throw CommandError(std::string("option ") + argv[optind - 1] + " needs an argument");
      default: {
        std::string name = optopt ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
        throw CommandError("unknown option " + name + " (see velomark --help)");
      }
    }
  }
  if (options.buildDir && options.compileCommands)
    throw CommandError("-p and --compile-commands both name a compilation database; give one");
  if (options.renumber && (options.map || options.noMap || options.check || !options.excludes.empty()))
    throw CommandError("--renumber numbers as the IDE does: --map, --no-map, --check and --exclude do not apply");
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

std::optional<CompilationDatabase> ReadDatabase(const Options& options) {
  if (options.buildDir) {
    std::error_code ec;
    if (!fs::is_directory(*options.buildDir, ec))
      throw CommandError("cannot find the build folder " + options.buildDir->string());
    return CompilationDatabase::Read(*options.buildDir / "compile_commands.json");
  }
  if (options.compileCommands) return CompilationDatabase::Read(*options.compileCommands);
  return std::nullopt;
}

// Headers of the trace library and excluded files are left out; paths stay bytes.
ProjectFiles ChosenFiles(const Options& options, const fs::path& projectDir) {
  FileRequest request = options.files;
  if (request.paths.empty() && request.headers.empty() && request.sources.empty())
    request.paths.push_back(projectDir);
  if (options.buildDir) request.buildFolder = *options.buildDir;
  ProjectFiles files = CollectProjectFiles(request);
  Exclusions exclusions;
  for (const std::string& pattern : options.excludes) exclusions.Add(pattern);
  std::erase_if(files.headers, [&](const fs::path& file) {
    return IsTraceLibraryHeader(file.filename().string()) || exclusions.Excludes(LocationOf(file, projectDir));
  });
  std::erase_if(files.sources, [&](const fs::path& file) { return exclusions.Excludes(LocationOf(file, projectDir)); });
  return files;
}

int Run(const Options& options) {
  RunRequest request;
  request.projectDir = ProjectDirectory(options);
  ProjectLock lock(request.projectDir, !options.noWait, [] { return g_stopSignal != 0; });
  if (!lock.held()) {
    if (g_stopSignal) return 1;
    std::fprintf(stderr, "velomark: another run in %s has not finished; try again when it has\n",
                 request.projectDir.string().c_str());
    return 1;
  }
  request.database = ReadDatabase(options);
  request.files = ChosenFiles(options, request.projectDir);
  if (options.renumber) return RunRenumber(request);
  if (!options.noMap) request.map = options.map.value_or(request.projectDir / kMapName);
  request.check = options.check;
  return RunStable(request);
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
