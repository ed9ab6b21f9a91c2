// The ID map as git's history holds it, in every ref: the version that a firmware's fingerprint
// names, with its statements' lines from the sources of its commit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/program.h"
#include "records/map_format.h"
#include "records/map_lines.h"

namespace velomark::records {

// Whether `map`'s statements have `fingerprint`, by the earlier definition (EarlierFingerprint,
// which costs no reading) or by MapFingerprint. Either way, its entries without a line have theirs
// from `read` afterwards, where it has them.
bool MatchFingerprint(IdMap& map, std::uint32_t fingerprint, const SourceReader& read);

// Git's objects through one `git cat-file --batch`, however many are read: a whole search of the
// history costs one process.
class GitObjects {
 public:
  // Run in `folder`, so that "COMMIT:./NAME" names NAME below it.
  explicit GitObjects(const std::filesystem::path& folder);
  bool started() const { return git_->started(); }
  // The blob that `name` names; nullopt when there is none, it is no blob, it is larger than
  // `limit` or git fails.
  std::optional<std::string> Blob(const std::string& name, std::uint64_t limit);

 private:
  std::unique_ptr<ProgramSession> git_;
};

// The files of `commit` as `objects` gives them, by their names relative to its folder: a name
// that leaves the folder or is spelt otherwise than plainly (".", "..", empty parts), and a file
// that is no blob there (a folder, a submodule), reads as missing; a name through a link names
// nothing in git's trees. Files larger than 64 MiB are not read.
SourceReader CommitSources(GitObjects& objects, const std::string& commit);

struct MapVersion {
  IdMap map;            // its entries without a line have theirs from its commit's sources, where found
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

// The newest version of the map at `file` among the commits of every ref (and HEAD) that changed
// it whose statements have `fingerprint` (MatchFingerprint over the commit's sources). Versions
// that are no map are passed over.
MapSearch FindMapVersion(const std::filesystem::path& file, std::uint32_t fingerprint);

}  // namespace velomark::records
