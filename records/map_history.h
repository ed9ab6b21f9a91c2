// The ID map as git's history holds it, in every ref: the version that a firmware's fingerprint
// names, with its statements' lines from the sources of its commit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/map_format.h"

namespace velomark::records {

struct MapVersion {
  IdMap map;            // its entries without a line have theirs from its commit's files, where found
  std::string commit;   // abbreviated
  std::string subject;  // the commit's first line
};

// How the search for a version of the map ended.
struct MapSearch {
  enum class Result {
    kFound,       // `version`
    kNone,        // no version in git has the fingerprint
    kShallow,     // none in the history that this shallow clone holds
    kNoWorkTree,  // the map lies in no git work tree: git was not asked
    kNoGit,       // git could not be run
    kFailed,      // git could not list the map's versions: `problem`, git's first line
  };
  Result result = Result::kNone;
  std::optional<MapVersion> version;
  std::string problem;
};

// The newest state of the map at `file` and its files, among the commits of every ref (and HEAD)
// that changed the map or one of `files` (names relative to its folder, as the map has them),
// whose statements have `fingerprint`: the earlier definition (EarlierFingerprint), which costs
// no reading, or MapFingerprint with the lines that a map without them has in that commit's files.
// Versions that are no map are passed over. A file that is no regular file in a commit (a link, a
// folder, a submodule), or whose name leaves the folder, is missing there.
MapSearch FindMapVersion(const std::filesystem::path& file, std::uint32_t fingerprint,
                         const std::vector<std::string>& files);

// The same for every fingerprint that one decoding meets: git lists the commits once, and each
// version's fingerprints are worked out once, however many captures and fingerprints follow.
class MapHistory {
 public:
  MapHistory(const std::filesystem::path& file, std::vector<std::string> files);
  ~MapHistory();
  MapHistory(const MapHistory&) = delete;
  MapHistory& operator=(const MapHistory&) = delete;
  MapSearch Find(std::uint32_t fingerprint);

 private:
  struct Walk;
  std::unique_ptr<Walk> walk_;
};

}  // namespace velomark::records
