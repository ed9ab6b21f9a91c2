// Looks through git's versions of the map in every ref, newest first, for the one with a given
// fingerprint. The maps, the trees and the sources that give their lines come from one cat-file
// process, and what a blob gave is kept by its ID, so that a commit that changed no file of the
// map's costs a few trees.
#include "records/map_history.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "base/command_error.h"
#include "platform/program.h"
#include "project/git_ignores.h"
#include "records/git_objects.h"
#include "records/map_lines.h"

namespace velomark::records {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSourceLimit = std::uint64_t{64} << 20;
// A folder's tree: a few bytes for each of its entries.
constexpr std::uint64_t kTreeLimit = std::uint64_t{16} << 20;
// What a search keeps of what it read: the maps' texts, and the lines of a file's statements.
constexpr std::uint64_t kMapsKept = std::uint64_t{64} << 20;
constexpr std::size_t kLinesKept = 100000;

// A name that stays below the folder, '/' between its parts, and fits on cat-file's line.
bool PlainRelativeName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
    return false;
  for (std::size_t at = 0; at <= name.size();) {
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string_view part(name.data() + at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

// The regular files of a tree object, by name: their blobs' IDs in hexadecimal.
std::map<std::string, std::string> FilesOfTree(const std::string& tree, std::size_t idBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::map<std::string, std::string> files;
  for (std::size_t at = 0; at < tree.size();) {
    const std::size_t space = tree.find(' ', at), nul = tree.find('\0', space);
    if (space == std::string::npos || nul == std::string::npos || nul + 1 + idBytes > tree.size()) break;
    const std::string mode = tree.substr(at, space - at);
    std::string id;
    for (std::size_t i = nul + 1; i < nul + 1 + idBytes; ++i) {
      id += kDigits[static_cast<unsigned char>(tree[i]) >> 4];
      id += kDigits[static_cast<unsigned char>(tree[i]) & 15];
    }
    if (mode == "100644" || mode == "100755") files.emplace(tree.substr(space + 1, nul - space - 1), std::move(id));
    at = nul + 1 + idBytes;
  }
  return files;
}

// The map's versions and their statements' lines at the commits of one search.
class History {
 public:
  explicit History(const fs::path& folder) : objects_(folder) {}

  // The blob of `file` at `commit`; "" where it is no regular file.
  std::string BlobAt(const std::string& commit, const std::string& file) {
    if (!PlainRelativeName(file)) return "";
    if (commit != treesOf_) {
      trees_.clear();
      treesOf_ = commit;
    }
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : file.substr(0, slash);
    auto it = trees_.find(folder);
    if (it == trees_.end()) {
      std::map<std::string, std::string> files;
      if (std::optional<GitObjects::Object> tree = objects_.Read(commit + ":./" + folder, "tree", kTreeLimit))
        files = FilesOfTree(tree->bytes, tree->id.size() / 2);
      it = trees_.emplace(folder, std::move(files)).first;
    }
    auto found = it->second.find(slash == std::string::npos ? file : file.substr(slash + 1));
    return found == it->second.end() ? "" : found->second;
  }

  // The map that the blob `id` holds, or none when it is no map.
  std::optional<IdMap> MapOf(const std::string& id, const std::string& name) {
    auto it = maps_.find(id);
    if (it != maps_.end()) return it->second;
    std::optional<IdMap> map;
    std::uint64_t size = 0;
    // cat-file gives the blob as committed: no filter or conversion of the work tree runs.
    if (std::optional<GitObjects::Object> blob = objects_.Read(id, "blob", kMapLimit)) {
      size = blob->bytes.size();
      try {
        map = ParseIdMap(blob->bytes, name);
      } catch (const CommandError&) {
        // A version that is no map names no statement.
      }
    }
    // The versions kept stay within a bound, however many and large they are.
    if ((mapBytes_ += size) <= kMapsKept) maps_.emplace(id, map);
    return map;
  }

  // Gives the entries without a line of the map in blob `mapId` theirs from `commit`'s files.
  void Locate(const std::string& commit, const std::string& mapId, std::vector<MapEntry>& entries) {
    std::map<std::string, std::vector<std::size_t>> byFile;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].line == 0) byFile[entries[i].file].push_back(i);
    for (const auto& [file, wanted] : byFile) {
      const std::string blob = BlobAt(commit, file);
      if (blob.empty()) continue;
      auto key = std::make_tuple(mapId, file, blob);
      auto it = lines_.find(key);
      if (it == lines_.end()) {
        std::vector<MapEntry> some;
        for (std::size_t i : wanted) some.push_back(entries[i]);
        LocateLines(some, [&](const std::string&) -> std::optional<std::string> {
          std::optional<GitObjects::Object> text = objects_.Read(blob, "blob", kSourceLimit);
          if (!text) return std::nullopt;
          return std::move(text->bytes);
        });
        std::vector<unsigned> lines;
        for (const MapEntry& e : some) lines.push_back(e.line);
        if (lines_.size() >= kLinesKept) lines_.clear();
        it = lines_.emplace(std::move(key), std::move(lines)).first;
      }
      for (std::size_t k = 0; k < wanted.size(); ++k) entries[wanted[k]].line = it->second[k];
    }
  }

 private:
  GitObjects objects_;
  std::string treesOf_;                                              // the commit whose trees `trees_` holds
  std::map<std::string, std::map<std::string, std::string>> trees_;  // folder: its files' blobs
  std::map<std::string, std::optional<IdMap>> maps_;                 // by the blob's ID
  std::uint64_t mapBytes_ = 0;                                       // of the versions read
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<unsigned>> lines_;  // map, file, blob
};

bool AllLined(const std::vector<MapEntry>& entries) {
  return std::all_of(entries.begin(), entries.end(), [](const MapEntry& e) { return e.line != 0; });
}

}  // namespace

// The commits that one `git log` of the run lists, and what each one's version of the map was found
// to be, so that every fingerprint of a run is looked for among them without asking git again.
struct MapHistory::Walk {
  struct Commit {
    std::string hash, abbreviated, subject;
    bool seen = false;                   // its version looked at
    std::string mapId;                   // "" where it holds no map
    std::uint32_t earlier = 0, now = 0;  // its fingerprints, once seen
  };
  fs::path folder;
  std::string name;
  std::vector<std::string> files;
  bool listed = false;
  MapSearch::Result ending = MapSearch::Result::kNone;  // what a search that finds nothing says
  std::string problem;
  std::vector<Commit> commits;
  std::optional<History> history;

  // Lists the commits once: those of any ref that changed the map or its files, newest first.
  void List() {
    listed = true;
    if (!project::GitWorkTreeOf(folder)) {
      ending = MapSearch::Result::kNoWorkTree;
      return;
    }
    // The files are asked about by their names as given (GIT_LITERAL_PATHSPECS).
    std::vector<std::string> args = {"log", "--all", "--no-show-signature", "--format=%H %h %s", "--", "./" + name};
    for (const std::string& source : files)
      if (PlainRelativeName(source)) args.push_back("./" + source);
    const ProgramRun log = project::RunGit(folder, args);
    if (!log.started) {
      ending = MapSearch::Result::kNoGit;
      return;
    }
    if (log.status != 0) {
      ending = MapSearch::Result::kFailed;
      problem = log.err.substr(0, log.err.find('\n'));
      if (problem.empty()) problem = "exit status " + std::to_string(log.status);
      return;
    }
    for (std::size_t at = 0; at < log.out.size();) {
      std::size_t end = log.out.find('\n', at);
      if (end == std::string::npos) end = log.out.size();
      const std::string line = log.out.substr(at, end - at);
      at = end + 1;
      const std::size_t first = line.find(' '), second = line.find(' ', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      Commit& c = commits.emplace_back();
      c.hash = line.substr(0, first);
      c.abbreviated = line.substr(first + 1, second - first - 1);
      c.subject = line.substr(second + 1);
    }
    const ProgramRun shallow = project::RunGit(folder, {"rev-parse", "--is-shallow-repository"});
    if (shallow.started && shallow.status == 0 && shallow.out.compare(0, 4, "true") == 0)
      ending = MapSearch::Result::kShallow;
  }

  // Commit `c`'s version with the lines it has in that commit's files, and its fingerprints.
  std::optional<IdMap> VersionOf(Commit& c) {
    if (!history) history.emplace(folder);
    if (!c.seen) c.mapId = history->BlobAt(c.hash, name);
    std::optional<IdMap> version;
    if (!c.mapId.empty()) version = history->MapOf(c.mapId, "./" + name);
    if (!version) {
      c.seen = true;
      c.mapId.clear();
      return std::nullopt;
    }
    // A map that stores its lines has its fingerprint without its sources.
    if (!AllLined(version->entries)) history->Locate(c.hash, c.mapId, version->entries);
    if (!c.seen) {
      c.earlier = EarlierFingerprint(version->entries);
      c.now = MapFingerprint(version->entries);
      c.seen = true;
    }
    return version;
  }
};

MapHistory::MapHistory(const fs::path& file, std::vector<std::string> files) : walk_(std::make_unique<Walk>()) {
  const fs::path absolute = fs::absolute(file).lexically_normal();
  walk_->folder = absolute.parent_path();
  walk_->name = absolute.filename().string();
  walk_->files = std::move(files);
}

MapHistory::~MapHistory() = default;

MapSearch MapHistory::Find(std::uint32_t fingerprint) {
  Walk& w = *walk_;
  if (!w.listed) w.List();
  MapSearch search;
  for (Walk::Commit& c : w.commits) {
    if (c.seen && (c.mapId.empty() || (c.earlier != fingerprint && c.now != fingerprint))) continue;
    std::optional<IdMap> version = w.VersionOf(c);
    if (!version || (c.earlier != fingerprint && c.now != fingerprint)) continue;
    search.result = MapSearch::Result::kFound;
    search.version = MapVersion{std::move(*version), c.abbreviated, c.subject};
    return search;
  }
  search.result = w.ending;
  search.problem = w.problem;
  return search;
}

MapSearch FindMapVersion(const fs::path& file, std::uint32_t fingerprint, const std::vector<std::string>& files) {
  return MapHistory(file, files).Find(fingerprint);
}

}  // namespace velomark::records
