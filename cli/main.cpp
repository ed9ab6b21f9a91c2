// velomark: numbers the __TRACE and __LOG statements of a project on disk, as a pre-build step; as
// `velomark merge-map`, git's merge driver for its ID map; as `velomark decode`, the reader of
// captured traces.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "cli/inputs.h"
#include "cli/options.h"
#include "cli/runs.h"
#include "cli/subcommands.h"
#include "platform/atomic_file.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/project_lock.h"
#include "platform/thread_pool.h"
#include "base/command_error.h"
#include "records/journal.h"
#include "records/last_run.h"
#include "records/state_file.h"

namespace fs = std::filesystem;
using namespace velomark;
using namespace velomark::cli;

namespace {

// Set by the signal handler (on Windows, by the console's thread) and read by every thread of the
// run: only a lock-free atomic is both safe in a handler and free of races between threads.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// A clone may hold a link, a FIFO or a folder at the name of the map or the state: neither is
// followed, waited on or replaced, and the run stops before it writes anything.
void RefuseWhatIsNoFile(const RunSettings& settings, const records::RunState& state) {
  if (settings.map && !MayWriteOwnFile(*settings.map))
    throw RunFailure("the ID map " + settings.map->string() +
                     " is not a regular file; remove it, or name another with --map");
  if (settings.idHeader && !MayWriteOwnFile(*settings.idHeader))
    throw RunFailure(settings.idHeader->string() +
                     " is not a regular file; remove it, or name another with --id-header");
  if (const fs::path record = settings.projectDir / records::kLastRunName; !MayWriteOwnFile(record))
    throw RunFailure(record.string() + " is not a regular file; remove it");
  if (!state.file()) return;
  for (const fs::path& file : {*state.file(), records::AddedFile(*state.file())})
    if (!MayWriteOwnFile(file))
      throw RunFailure("the state file " + file.string() + " is not a regular file; remove it, or run with --no-state");
}

// What a killed run left at the temporary names of the command's own files, which a run with
// nothing to write would never replace. Only a regular file there goes.
void RemoveLeftTemporaries(const RunSettings& settings, const records::RunState& state) {
  std::vector<fs::path> files = {settings.projectDir / records::kLastRunName};
  for (const auto& file : {settings.map, settings.idHeader, state.file()})
    if (file) files.push_back(*file);
  if (state.file()) files.push_back(records::AddedFile(*state.file()));
  // merge-map writes git's temporary of the map (".merge_file_XXXXXX", in the work tree's top)
  // through its own: git never names one so, and one left is a killed merge-map's.
  std::error_code ec;
  const PathText prefix = PathFromUtf8(".merge_file_"), suffix = PathFromUtf8(".tmp");
  for (fs::directory_iterator it(settings.projectDir, ec), end; !ec && it != end; it.increment(ec)) {
    const PathText name = it->path().filename().native();
    if (name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      files.push_back(it->path().parent_path() / name.substr(0, name.size() - suffix.size()));
  }
  for (const fs::path& file : files)
    if (!RemoveLeftTemporary(file))
      Warn("cannot remove " + AtomicFile::TempName(file).string() + ", left by an interrupted run");
}

bool AnyPaths(const Options& options) {
  return !options.files.paths.empty() || !options.files.headers.empty() || !options.files.sources.empty();
}

int Run(const Options& options) {
  ProjectInputs& inputs = KeptToTheEnd<ProjectInputs>();
  inputs.reservedByFiles = IdsInFiles(options.reserve);
  inputs.images = IdsInFiles(options.images);
  const RunSettings settings = SettingsOf(options);
  ProjectLock lock(settings.projectDir, !options.noWait, [] { return g_stopSignal != 0; });
  if (!lock.held()) {
    if (g_stopSignal) return 1;
    std::fprintf(stderr, "velomark: another run in %s has not finished; try again when it has\n",
                 settings.projectDir.string().c_str());
    return 1;
  }
  const fs::path journalFile = settings.projectDir / ".velomark-journal";
  records::RunState& state = KeptToTheEnd<records::RunState>(StateOf(options));
  RefuseWhatIsNoFile(settings, state);
  if (options.check) {
    // Healing writes, so a check only says that it is needed.
    inputs.needsHealing = !records::ReadJournal(journalFile).empty();
    if (inputs.needsHealing)
      std::printf("An interrupted run left %s; a run without --check heals it.\n", journalFile.string().c_str());
  } else {
    inputs.healed = records::HealJournal(journalFile, settings.projectDir);
    RemoveLeftTemporaries(settings, state);
  }
  ThreadPool& pool = KeptToTheEnd<ThreadPool>(settings.jobs);
  pool.StartAhead();
  GatherInputs(options, settings, state, pool, inputs);
  WriteStartMessage();
  records::Journal journal(journalFile, settings.projectDir);
  records::Journal* recording = options.check ? nullptr : &journal;
  int status = options.restore
                   ? RunRestore(settings, inputs, state, pool, NamedFiles(options), !AnyPaths(options), journal)
               : options.renumber ? RunRenumber(inputs, recording)
                                  : RunStable(settings, inputs, state, pool, recording);
  if (!journal.Close() && status == 0) status = 1;
  return status;
}

void OnStopSignal(int signal) { g_stopSignal.store(signal); }

// Messages lost on a full disk or a closed pipe are a failure of the run.
int CloseStandardOutput(int status) {
  const bool failed = std::ferror(stdout) != 0;
  if (std::fclose(stdout) != 0 || failed) {
    std::fprintf(stderr, "velomark: cannot write to standard output\n");
    return status == 0 ? 1 : status;
  }
  return status;
}

// The C runtime's quoting reads a backslash before a quote as a quote of the text, so that
// `-p "build\"` (as cmd and PowerShell users write a folder) arrives as `build"`, or swallows the
// words that follow into it. No name there holds a quote: it is said rather than taken as one.
void RefuseSwallowedQuotes(int argc, char** argv) {
  if (!CommandLinesForCRuntime()) return;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.find('"') != std::string::npos)
      throw CommandError("the argument '" + arg +
                         "' holds a quote: a backslash before a closing quote (\"dir\\\") keeps the quote in "
                         "the text; leave the backslash out or double it (\"dir\" or \"dir\\\\\")");
  }
}

int Main(int argc, char** argv) {
  try {
    RefuseSwallowedQuotes(argc, argv);
    Options options = ParseOptions(argc, argv);
    if (options.help) {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
    if (options.version) {
      std::puts("velomark " VELOMARK_VERSION);
      return 0;
    }
    if (options.subcommand) return options.subcommand->run(options);
    int status = Run(options);
    if (const int stop = g_stopSignal.load()) return 128 + stop;
    return status;
  } catch (const CommandError& e) {
    std::fprintf(stderr, "velomark: %s\n", e.what());
  } catch (const RunFailure& e) {
    std::fprintf(stderr, "velomark: %s\n", e.what());
    return 1;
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
  SetFileSystem(&CommandFileSystem());
  return CloseStandardOutput(Main(argc, argv));
}
