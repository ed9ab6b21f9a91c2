// velomark merge-map: its three files, and the merge that records/map_merge does of them.
#include "cli/merge_map.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/native_path.h"
#include "base/command_error.h"
#include "records/map_merge.h"

namespace velomark::cli {

// merge-map takes its three files and nothing else; "--" lets a file's name begin with "-".
Options ParseMergeMap(int argc, char** argv) {
  Options options;
  std::vector<std::filesystem::path> files;
  bool filesOnly = false;  // after "--"
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!filesOnly && (arg == "-h" || arg == "--help")) {
      options.help = true;
      return options;
    }
    if (!filesOnly && arg == "--") {
      filesOnly = true;
    } else if (!filesOnly && arg.size() > 1 && arg[0] == '-') {
      throw CommandError("unknown option " + arg + " for merge-map (see velomark --help)");
    } else {
      files.push_back(PathFromUtf8(argv[i]));
    }
  }
  if (files.size() != 3) throw CommandError("merge-map takes three files: BASE OURS THEIRS (see velomark --help)");
  options.mergeMap = MapVersions{files[0], files[1], files[2]};
  return options;
}

// git's merge driver: it reads the three files it is given and no other, and takes no lock. A
// file that is no map is a conflict for git to report, not bad usage.
int RunMergeMap(const MapVersions& files) {
  try {
    if (records::MergeMapFiles(files.base, files.ours, files.theirs)) return 0;
    std::fprintf(stderr, "velomark: cannot write the ID map %s\n", files.ours.string().c_str());
  } catch (const CommandError& e) {
    std::fprintf(stderr, "velomark: %s\n", e.what());
  }
  return 1;
}

}  // namespace velomark::cli
