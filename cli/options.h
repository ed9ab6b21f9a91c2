// The command's options as given, checked for contradictions, and its usage text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "decode/style.h"
#include "project/project_files.h"

namespace velomark::cli {

struct Subcommand;

// merge-map's files: git's three versions of the ID map; the merge goes into `ours`.
struct MapVersions {
  std::filesystem::path base, ours, theirs;
};

// velomark decode: the captures to decode and how they are written.
struct DecodeRequest {
  std::optional<std::filesystem::path> map;  // none: the project's map, found as a run finds it
  decode::Style style;                       // --format and --json
  bool trustMap = false;                     // --trust-map: a capture's foreign map is no failure
  std::vector<std::string> captures;         // none, or "-": standard input
};

struct Options {
  const Subcommand* subcommand = nullptr;  // velomark NAME ...; none: a run over the project
  bool help = false;
  bool version = false;
  std::optional<std::filesystem::path> buildDir;
  std::optional<std::filesystem::path> compileCommands;
  std::optional<std::filesystem::path> projectDir;
  project::FileRequest files;
  std::vector<std::string> excludes;
  std::optional<std::filesystem::path> map;
  bool noMap = false;
  bool check = false;
  bool renumber = false;
  bool noWait = false;
  std::optional<std::filesystem::path> state;
  bool noState = false;
  bool noIgnore = false;  // take the files that git ignores too
  int jobs = 0;           // 0: as many as the machine has cores
  bool restore = false;
  std::vector<std::filesystem::path> reserve;
  std::optional<MapVersions> mergeMap;            // velomark merge-map BASE OURS THEIRS
  std::optional<DecodeRequest> decode;            // velomark decode [CAPTURE...]
  std::optional<std::filesystem::path> idHeader;  // --id-header: the map's fingerprint for C
  std::vector<std::filesystem::path> images;      // --image, with --check
};

// What --help prints.
std::string UsageText();

// A subcommand's own parser where argv[1] names one (cli/subcommands.h). Throws CommandError for
// an unknown option, a missing argument or options that contradict each other.
Options ParseOptions(int argc, char** argv);

}  // namespace velomark::cli
