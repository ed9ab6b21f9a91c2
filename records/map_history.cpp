// Looks through git's versions of the map, newest first, for the one with a given fingerprint.
#include "records/map_history.h"

#include "platform/native_path.h"
#include "base/command_error.h"
#include "project/git_ignores.h"

namespace velomark::records {
namespace fs = std::filesystem;

std::optional<MapVersion> FindMapVersion(const fs::path& file, std::uint32_t fingerprint) {
  const fs::path absolute = fs::absolute(file).lexically_normal();
  const fs::path folder = absolute.parent_path();
  if (!project::GitWorkTreeOf(folder)) return std::nullopt;
  const std::string name = "./" + absolute.filename().string();
  // Commit, abbreviation and subject of each commit that changed the map, one per line.
  const ProgramRun log = project::RunGit(folder, {"log", "--no-show-signature", "--format=%H %h %s", "--", name});
  if (!log.started || log.status != 0) return std::nullopt;
  for (std::size_t at = 0; at < log.out.size();) {
    std::size_t end = log.out.find('\n', at);
    if (end == std::string::npos) end = log.out.size();
    const std::string line = log.out.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find(' '), second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    // cat-file gives the blob as committed: no filter or conversion of the work tree runs.
    const ProgramRun blob = project::RunGit(folder, {"cat-file", "blob", line.substr(0, first) + ":" + name});
    if (!blob.started || blob.status != 0 || blob.out.size() > kMapLimit) continue;
    try {
      IdMap map = ParseIdMap(blob.out, name);
      if (EarlierFingerprint(map.entries) != fingerprint) continue;
      return MapVersion{std::move(map), line.substr(first + 1, second - first - 1), line.substr(second + 1)};
    } catch (const CommandError&) {
      // A version that is no map names no statement.
    }
  }
  return std::nullopt;
}

}  // namespace velomark::records
