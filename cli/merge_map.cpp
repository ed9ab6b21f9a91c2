// velomark merge-map: its three files, and the merge that records/map_merge does of them.
#include "cli/merge_map.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/native_path.h"
#include "base/command_error.h"
#include "base/statement_kind.h"
#include "numbering/statement.h"
#include "records/map_format.h"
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

namespace {

// One line on what the next run over the merged map must do: more statements of a kind than it
// has IDs cannot all be numbered, and an ID that two statements hold moves one of them. Entries
// of one file and text are one statement, whose line one side moved.
void WarnOfMergedIds(const records::IdMap& merged) {
  std::map<std::pair<StatementKind, int>, std::set<std::pair<std::string, std::string>>> holders;
  for (const records::MapEntry& e : merged.entries) holders[{e.kind, e.id}].emplace(e.file, e.text);
  std::map<StatementKind, int> statements;
  int shared = 0;
  std::string firstShared;
  for (const auto& [id, statementsOf] : holders) {
    statements[id.first] += static_cast<int>(statementsOf.size());
    if (statementsOf.size() < 2) continue;
    if (shared++ == 0) firstShared = std::string(KindName(id.first)) + " " + IdText(id.second);
  }
  for (StatementKind kind : {SK_TRACE, SK_LOG}) {
    if (statements[kind] <= RangeOf(kind).Count()) continue;
    Warn("the merged ID map holds " + std::to_string(statements[kind]) + " " + KindName(kind) +
         " statements and there are " + std::to_string(RangeOf(kind).Count()) + " " + KindName(kind) +
         " IDs; the next run will run out of IDs");
    return;
  }
  if (shared > 0)
    Warn("the merged ID map gives " + firstShared +
         (shared > 1 ? " and " + std::to_string(shared - 1) + " more IDs" : std::string()) +
         " to two statements; run velomark before the merge is committed, to give one of each a new ID");
}

// The map as the merge wrote it, whatever the merge keeps; the merge stands when it cannot be read
// back.
void WarnOfMergedIds(const std::filesystem::path& merged) {
  try {
    if (std::optional<records::IdMap> map = records::ReadIdMap(merged)) WarnOfMergedIds(*map);
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

// git's merge driver: it reads the three files it is given and no other, and takes no lock. A
// file that is no map is a conflict for git to report, not bad usage.
int RunMergeMap(const MapVersions& files) {
  try {
    if (records::MergeMapFiles(files.base, files.ours, files.theirs)) {
      WarnOfMergedIds(files.ours);
      return 0;
    }
    std::fprintf(stderr, "velomark: cannot write the ID map %s\n", files.ours.string().c_str());
  } catch (const CommandError& e) {
    std::fprintf(stderr, "velomark: %s\n", e.what());
  }
  return 1;
}

}  // namespace velomark::cli
