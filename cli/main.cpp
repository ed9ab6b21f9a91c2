// velomark: numbers the __TRACE and __LOG statements of a project on disk, as a pre-build step.
#include <getopt.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "buildstep/velomark.h"
#include "cli/command_error.h"
#include "cli/compile_db.h"
#include "cli/host_objects.h"
#include "cli/project_files.h"

namespace fs = std::filesystem;
using namespace velomark::cli;

namespace {

constexpr char kUsage[] =
    "Usage: velomark [OPTIONS] [PATH...]\n"
    "Gives every trace and log statement of a project an ID that is unique within it; run it before\n"
    "each build.\n"
    "\n"
    "PATHs are files or folders (default: the project directory). Folders are searched recursively,\n"
    "passing over hidden folders and the build folder. Headers are *.h and *.inc; sources are *.c, *.s\n"
    "and *.asm. Headers are always scanned; without a compilation database, so is every source.\n"
    "\n"
    "Options:\n"
    "  -p BUILD_DIR             read BUILD_DIR/compile_commands.json: a source that is not newer\n"
    "                           than its object keeps its IDs and is not scanned\n"
    "      --compile-commands FILE\n"
    "                           read the compilation database FILE instead\n"
    "      --project-dir DIR    the project directory (default: the current directory)\n"
    "      --header FILE        list FILE as a header, whatever its name\n"
    "      --source FILE        list FILE as a source, whatever its name\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "Exit status: 0 when all went well, 1 when a file could not be numbered, 2 for bad usage.\n";

struct Options {
  bool help = false;
  bool version = false;
  std::optional<fs::path> buildDir;
  std::optional<fs::path> compileCommands;
  std::optional<fs::path> projectDir;
  FileRequest files;
};

enum LongOnly { kCompileCommands = 256, kProjectDir, kHeader, kSource, kVersion };

Options ParseOptions(int argc, char** argv) {
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {"compile-commands", required_argument, nullptr, kCompileCommands},
      {"project-dir", required_argument, nullptr, kProjectDir},
      {"header", required_argument, nullptr, kHeader},
      {"source", required_argument, nullptr, kSource},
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
      case ':': throw CommandError(std::string("option ") + argv[optind - 1] + " needs an argument");
      default: {
        std::string name = optopt ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
        throw CommandError("unknown option " + name + " (see velomark --help)");
      }
    }
  }
  if (options.buildDir && options.compileCommands)
    throw CommandError("-p and --compile-commands both name a compilation database; give one");
  for (int i = optind; i < argc; ++i) options.files.paths.emplace_back(argv[i]);
  return options;
}

// File names on Linux are bytes, nearly always UTF-8; under the plain C locale every non-ASCII
// name would fail the conversion to the host's wide strings.
void UseEnvironmentLocale() {
  std::setlocale(LC_ALL, "");
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  if (!ctype || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

fs::path ProjectDirectory(const Options& options) {
  fs::path dir = AbsoluteNormal(options.projectDir.value_or(fs::current_path()));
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

int RunBuildStep(CFileProject& project) {
  CConsoleForum forum(stdout);
  auto* step = new CVelomark();
  step->AddRef();
  HRESULT hr = step->DoStep(&project, &forum, 0);
  step->Release();
  if (SUCCEEDED(hr)) return 0;
  if (hr != E_FAIL) std::fprintf(stderr, "velomark: the build step failed (0x%08X)\n", static_cast<unsigned>(hr));
  return 1;
}

int Run(const Options& options) {
  fs::path projectDir = ProjectDirectory(options);
  std::optional<CompilationDatabase> database = ReadDatabase(options);

  FileRequest request = options.files;
  if (request.paths.empty() && request.headers.empty() && request.sources.empty())
    request.paths.push_back(projectDir);
  if (options.buildDir) request.buildFolder = *options.buildDir;
  ProjectFiles files = CollectProjectFiles(request);

  std::vector<std::wstring> headers, sources;
  for (const fs::path& file : files.headers) headers.push_back(Widen(LocationOf(file, projectDir)));
  std::map<std::wstring, std::wstring> objects;
  for (const fs::path& file : files.sources) {
    sources.push_back(Widen(LocationOf(file, projectDir)));
    if (database) {
      if (std::optional<fs::path> object = database->ObjectFor(file)) objects[sources.back()] = Widen(object->string());
    }
  }

  std::string directory = projectDir.string();
  if (directory.back() != '/') directory += '/';
  CFileProject project(Widen(directory), headers, sources);
  project.suite.names.objects = std::move(objects);
  return RunBuildStep(project);
}

}  // namespace

int main(int argc, char** argv) {
  UseEnvironmentLocale();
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
    return Run(options);
  } catch (const CommandError& e) {
    std::fprintf(stderr, "velomark: %s\n", e.what());
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "velomark: %s\n", e.what());
  }
  return 2;
}
