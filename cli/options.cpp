// Parses the command line as getopt_long does, with the command's own one-line messages.
#include "cli/options.h"

#include <getopt.h>

#include <cstdlib>
#include <string>

#include "cli/subcommands.h"
#include "platform/native_path.h"
#include "base/command_error.h"

namespace velomark::cli {

namespace {

// The usage text around the subcommands' lines and paragraphs.
constexpr char kUsageLine[] = "Usage: velomark [OPTIONS] [PATH...]\n";
// Nothing ties this text to kOptions or to the checks in ParseOptions, so an option that is added,
// renamed or restricted there has to be changed here by hand. The text must end in a newline:
// UsageText puts one more after it to get the blank line before the next paragraph.
constexpr char kAbout[] =
    "Gives every trace and log statement of a project an ID that is unique within it; run it before\n"
    "each build. A statement keeps the ID it holds; only statements without a valid, unique ID get one.\n"
    "\n"
    "PATHs are files or folders (default: the project directory). Folders are searched recursively,\n"
    "passing over hidden folders, the build folder and, in a git work tree, what git ignores. Headers\n"
    "are *.h and *.inc; sources are *.c, *.s and *.asm.\n"
    "\n"
    "Options:\n"
    "  -p BUILD_DIR             read BUILD_DIR/compile_commands.json: the IDs in the objects of sources\n"
    "                           that are not scanned are reserved\n"
    "      --compile-commands FILE\n"
    "                           read the compilation database FILE instead\n"
    "      --project-dir DIR    the project directory (default: the nearest folder upward that holds\n"
    "                           velomark-ids.json, else the git work tree's top, else the current one)\n"
    "      --header FILE        list FILE as a header, whatever its name\n"
    "      --source FILE        list FILE as a source, whatever its name\n"
    "      --exclude PATTERN    leave matching files out (repeatable; * and ? stay within a folder)\n"
    "      --map FILE           write the ID map to FILE (default: velomark-ids.json in the project)\n"
    "      --no-map             write no ID map\n"
    "      --reserve FILE       reserve the IDs of an object or ar archive built elsewhere (repeatable)\n"
    "      --check              change nothing; exit with 1 when a statement would get a new ID\n"
    "      --image FILE         with --check: exit with 1 also when the image or object FILE holds an\n"
    "                           ID that no statement holds (repeatable)\n"
    "      --id-header FILE     write the map's fingerprint to the C header FILE, when it changes\n"
    "      --renumber           number every statement afresh, as the IDE's build step does\n"
    "      --restore            exchange each listed file that has a .bak with it (again: undone)\n"
    "      --no-wait            fail at once when another run holds the project, rather than wait\n"
    "      --state FILE         remember what each file held in FILE, so that unchanged files are not\n"
    "                           read again (default with -p: BUILD_DIR/.velomark-state)\n"
    "      --no-state           keep no state file\n"
    "      --no-ignore          take the files that git ignores too\n"
    "  -j N                     scan with N threads (default: one per core)\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n";
// Status 2 for bad usage comes from Main, where a CommandError, such as those thrown in
// ParseOptions, falls through to the last return.
constexpr char kExitStatus[] =
    "Exit status: 0 when all went well, 1 when a file could not be numbered (with --check: when one\n"
    "would change; for merge-map: when a file is no ID map; for decode: when a record did not decode,\n"
    "or decoded by a map that is not its capture's without --trust-map), 2 for bad usage (for decode:\n"
    "also a map or capture that cannot be read).\n";

// What getopt_long returns for options without a short letter. Starting at 256 keeps the values
// clear of every one-byte character code, so no case in the switch can clash with 'p', 'j', ':' or
// '?'.
enum LongOnly {
  kCompileCommands = 256,
  kProjectDir,
  kHeader,
  kSource,
  kVersion,
  kExclude,
  kMap,
  kNoMap,
  kCheck,
  kRenumber,
  kNoWait,
  kState,
  kNoState,
  kRestore,
  kReserve,
  kNoIgnore,
  kIdHeader,
  kImage
};

int ParseJobs(const char* text) {
  char* end = nullptr;
  long jobs = std::strtol(text, &end, 10);
  // strtol stops at the first character it cannot use, so "4x" leaves end at the x and is refused.
  // An empty text is refused too, and a number too large for a long comes back as LONG_MAX or
  // LONG_MIN, which the range check catches; that check also makes the narrowing to int lossless.
  if (*text == '\0' || *end != '\0' || jobs < 1 || jobs > 256)
    throw CommandError(std::string("-j needs a number from 1 to 256, not ") + text);
  return static_cast<int>(jobs);
}

}  // namespace

std::string UsageText() {
  std::string text = kUsageLine;
  // The seven spaces are as wide as "Usage: ", so the subcommands' lines stand under the first
  // one.
  for (const Subcommand& subcommand : Subcommands()) text += std::string("       velomark ") + subcommand.usage + "\n";
  text += kAbout;
  // The newline in front makes a blank line only when the text before it ends in one, so each
  // subcommand's help has to end with a newline itself.
  for (const Subcommand& subcommand : Subcommands()) text += std::string("\n") + subcommand.help;
  return text + "\n" + kExitStatus;
}

// Throws CommandError on bad usage and touches no file. getopt_long keeps its place in the global
// optind, which is not set back here, so a second call in one process would need that done first.
Options ParseOptions(int argc, char** argv) {
  // Only the first word can name a subcommand: in `velomark --check merge-map` the second word is
  // a path. The subcommand's parser gets the whole argv and skips the first two words itself, and
  // none of the checks below apply to it.
  if (const Subcommand* subcommand = argc > 1 ? FindSubcommand(argv[1]) : nullptr) {
    Options options = subcommand->parse(argc, argv);
    // Set after the parse, because the parser hands back an Options of its own; Main runs the
    // subcommand through this pointer.
    options.subcommand = subcommand;
    return options;
  }
  // With a null flag in each entry, getopt_long returns the last column. It also takes a unique
  // beginning of a name: --ver is --version, but --re fits --renumber, --restore and --reserve and
  // ends in the default case. A new name can therefore make a shorter spelling ambiguous. The
  // entry of zeros ends the table.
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
      {"no-ignore", no_argument, nullptr, kNoIgnore},
      {"id-header", required_argument, nullptr, kIdHeader},
      {"image", required_argument, nullptr, kImage},
      {nullptr, 0, nullptr, 0},
  };
  Options options;
  opterr = 0;  // our own one-line messages
  int c;
  // The leading colon makes a missing argument come back as ':' rather than '?', which gives it a
  // message of its own. A letter followed by a colon takes an argument.
  while ((c = getopt_long(argc, argv, ":hp:j:", kOptions, nullptr)) != -1) {
    switch (c) {
      // Only a flag, so parsing goes on: a bad option or a contradiction after --help still
      // throws, and the help is not shown.
      case 'h': options.help = true; break;
      case kVersion: options.version = true; break;
      // An option that holds one value keeps the last one given, so `-p a -p b` reads b; those
      // that push onto a list keep them all, in order.
      case 'p': options.buildDir = PathFromUtf8(optarg); break;
      case kCompileCommands: options.compileCommands = PathFromUtf8(optarg); break;
      case kProjectDir: options.projectDir = PathFromUtf8(optarg); break;
      case kHeader: options.files.headers.push_back(PathFromUtf8(optarg)); break;
      case kSource: options.files.sources.push_back(PathFromUtf8(optarg)); break;
      case kExclude: options.excludes.emplace_back(optarg); break;
      case kMap: options.map = PathFromUtf8(optarg); break;
      case kNoMap: options.noMap = true; break;
      case kCheck: options.check = true; break;
      case kRenumber: options.renumber = true; break;
      case kNoWait: options.noWait = true; break;
      case kState: options.state = PathFromUtf8(optarg); break;
      case kNoState: options.noState = true; break;
      case kRestore: options.restore = true; break;
      case kReserve: options.reserve.push_back(PathFromUtf8(optarg)); break;
      case kNoIgnore: options.noIgnore = true; break;
      case kIdHeader: options.idHeader = PathFromUtf8(optarg); break;
      case kImage: options.images.push_back(PathFromUtf8(optarg)); break;
      case 'j': options.jobs = ParseJobs(optarg); break;
      // getopt_long has already stepped past the option that lacks its argument, so the word to
      // name is the one before optind.
      case ':': throw CommandError(std::string("option ") + argv[optind - 1] + " needs an argument");
      default: {
        // An unknown short letter is in optopt, which names the x of -hx alone; for an unknown
        // long option optopt is 0 and the whole word is quoted.
        std::string name = optopt ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
        throw CommandError("unknown option " + name + " (see velomark --help)");
      }
    }
  }
  // An empty name would be the current folder, or nothing at all: never what was meant.
  for (const auto& [name, value] :
       {std::pair{"--map", &options.map}, std::pair{"--state", &options.state}, std::pair{"-p", &options.buildDir},
        std::pair{"--project-dir", &options.projectDir}, std::pair{"--compile-commands", &options.compileCommands},
        std::pair{"--id-header", &options.idHeader}})
    if (*value && (*value)->empty())
      throw CommandError(std::string(name) + " needs a file or folder name, not an empty one");
  // The contradictions are looked for once all options are read, so their order on the command
  // line does not matter. The first check that fails gives the message: --renumber with --map and
  // --no-map is reported as a misuse of --renumber.
  if (options.buildDir && options.compileCommands)
    throw CommandError("-p and --compile-commands both name a compilation database; give one");
  // The other clashes of --renumber are refused further down: with --restore, with --id-header,
  // and with --image, which needs --check.
  if (options.renumber && (options.map || options.noMap || options.check || !options.excludes.empty() ||
                           options.state || options.noState || !options.reserve.empty() || options.noIgnore))
    throw CommandError(
        "--renumber numbers as the IDE does: --map, --no-map, --check, --exclude, --reserve, --state, --no-state "
        "and --no-ignore do not apply");
  if (options.state && options.noState) throw CommandError("--state and --no-state contradict each other");
  if (options.restore && (options.renumber || options.check))
    throw CommandError("--restore exchanges files with their backups: --renumber and --check do not apply");
  if (options.map && options.noMap) throw CommandError("--map and --no-map contradict each other");
  if (options.idHeader && (options.noMap || options.renumber))
    throw CommandError("--id-header writes the map's fingerprint: --no-map and --renumber do not apply");
  if (!options.images.empty() && !options.check) throw CommandError("--image applies only with --check");
  // The images are a list, which the table of single values above cannot hold, so their names are
  // checked here.
  for (const auto& image : options.images)
    if (image.empty()) throw CommandError("--image needs a file name, not an empty one");
  // getopt_long moves the words that are no options to the end of argv, so `src -j 2 lib` leaves
  // src and lib from optind on; words after "--" are among them even when they begin with a dash.
  for (int i = optind; i < argc; ++i) options.files.paths.push_back(PathFromUtf8(argv[i]));
  return options;
}

}  // namespace velomark::cli
