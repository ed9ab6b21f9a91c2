// A capture's map by its fingerprint: the one given, else a version from git (MapHistory).
#include "decode/map_choice.h"

#include <set>

#include "decode/number_text.h"
#include "records/map_history.h"

namespace velomark::decode {

const DecodeTable& MapChoice::For(std::uint32_t fingerprint, std::string& said) {
  // Names also accepts the map's earlier fingerprint, so a capture from older firmware matches
  // here without a search in git.
  if (current_.Names(fingerprint)) {
    said = " (" + name_ + ")";
    return current_;
  }
  auto it = versions_.find(fingerprint);
  // A miss is stored as well, so each fingerprint is searched for and noted once, however often it
  // recurs. Look runs before the insertion: if it throws, nothing is stored and the next call
  // searches again.
  if (it == versions_.end()) it = versions_.emplace(fingerprint, Look(fingerprint)).first;
  said = it->second.said;
  if (it->second.table) return *it->second.table;
  // One foreign table serves every fingerprint without a version. The returned reference stays
  // valid through later calls, as no table is moved or replaced once made.
  if (!foreign_) foreign_ = std::make_unique<DecodeTable>(current_.Foreign());
  return *foreign_;
}

std::vector<std::string> MapChoice::FilesOf(const records::IdMap& map) {
  std::set<std::string> files;
  // Files named only by retired entries are left out; the set drops repeats and sorts the rest.
  for (const records::MapEntry& e : map.entries) files.insert(e.file);
  return {files.begin(), files.end()};
}

MapChoice::Version MapChoice::Look(std::uint32_t fingerprint) {
  using Result = records::MapSearch::Result;
  Version version;
  std::string shown;
  // Wide keeps leading zeros: 0x1f is shown as 0x0000001f.
  AppendHex(shown, fingerprint, true);
  if (!history_) history_ = std::make_unique<records::MapHistory>(file_, files_);
  records::MapSearch search = history_->Find(fingerprint);
  if (search.result == Result::kFound) {
    const records::MapVersion& found = *search.version;
    // The table builds its own strings from the map, so it needs nothing of the search result
    // after this returns.
    version.table = std::make_unique<DecodeTable>(found.map);
    version.said = " (" + name_ + " of commit " + found.commit + ")";
    note_("the capture's map " + shown + " is " + name_ + " as of commit " + found.commit + " (" + found.subject +
          "); decoding with it");
    return version;
  }
  std::string own;
  AppendHex(own, current_.fingerprint(), true);
  // What was looked through, and only what was.
  std::string where;
  switch (search.result) {
    case Result::kShallow:
      where =
          ", nor any version of it in the history that this shallow clone holds (git fetch --deepen=N or "
          "git fetch --unshallow fetches more of it)";
      break;
    case Result::kNoWorkTree: where = ", and it lies in no git work tree whose history could hold the capture's"; break;
    case Result::kNoGit: where = ", and git could not be run to look for its versions"; break;
    case Result::kFailed: where = ", and git could not list its versions (" + search.problem + ")"; break;
    default: where = ", nor any version of it in git";
  }
  // The table stays null on this path, which is what sends For to the foreign one.
  version.said = " (not " + name_ + "'s)";
  note_("warning: the capture's map " + shown + " is not " + name_ + " (" + own + ")" + where + "; decoding with " +
        name_ + " as it is");
  return version;
}

}  // namespace velomark::decode
