// Ranks the claims on contested IDs by what git holds: the main line's map, walked back along its
// first parents past merges that brought a second holder, and the first commit of each entry,
// found by walking the map's versions from HEAD (and MERGE_HEAD) back only as far as the contest
// needs. The versions are read one after another through one cat-file process.
#include "records/settle.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/command_error.h"
#include "project/git_ignores.h"
#include "records/git_objects.h"
#include "records/map_format.h"

namespace velomark::records {
namespace fs = std::filesystem;

namespace {

// What one run reads of the map's history at most.
constexpr std::size_t kMaxVersions = 4096;
constexpr std::uint64_t kMaxBytes = std::uint64_t{256} << 20;

// A statement that holds a contested ID, as a map's entry names it; the line is no part of that.
struct Candidate {
  StatementKind kind = SK_TRACE;
  int id = 0;
  std::string file;
  std::uint32_t line = 0;
  std::string text;
  bool onMainLine = false;
  std::int64_t committed = stable::kNeverCommitted;
};

std::string Identity(StatementKind kind, int id, std::string_view file, std::string_view text) {
  return std::to_string(kind) + ' ' + std::to_string(id) + ' ' + std::to_string(file.size()) + ':' + std::string(file) +
         std::string(text);
}

// The contested IDs: per ID, the candidates (two or more) that hold it.
struct Contests {
  std::vector<Candidate> candidates;
  std::vector<std::vector<std::size_t>> holders;
  std::unordered_map<std::string, std::size_t> byIdentity;
};

Contests FindContests(const stable::Claims& claims, const std::vector<stable::ScannedFile>& files) {
  struct Held {
    const stable::ScannedFile* file;
    const stable::HeldStatement* statement;
  };
  std::array<std::array<std::vector<Held>, kIdSlots>, 2> held;
  for (const stable::ScannedFile& file : files)
    for (const stable::HeldStatement& s : file.statements)
      if (s.heldId != stable::kNoId && !stable::HoldsPlaceholder(claims, file.relative, s))
        held[s.kind == SK_LOG][s.heldId].push_back({&file, &s});
  Contests c;
  for (const auto& ofKind : held)
    for (const std::vector<Held>& holders : ofKind) {
      if (holders.size() < 2) continue;
      std::vector<std::size_t> contest;
      for (const Held& h : holders) {
        const stable::HeldStatement& s = *h.statement;
        auto [at, added] =
            c.byIdentity.try_emplace(Identity(s.kind, s.heldId, h.file->relative, s.text), c.candidates.size());
        if (!added) continue;  // one entry cannot tell such statements apart
        c.candidates.push_back({s.kind, s.heldId, h.file->relative, s.line, s.text});
        contest.push_back(at->second);
      }
      if (contest.size() >= 2) c.holders.push_back(std::move(contest));
    }
  return c;
}

// The non-empty parts of `text` between `separator`s: git's lines, or a line's words.
std::vector<std::string> Split(const std::string& text, char separator = '\n') {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    if (end > at) parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The map as git is asked about it: from its folder, by "./" and its name, its versions read one
// after another through one cat-file process, up to a limit on how much is read.
class MapVersions {
 public:
  MapVersions(const fs::path& folder, std::string name) : folder_(folder), name_(std::move(name)), objects_(folder) {}
  const fs::path& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  bool Exhausted() const { return read_ >= kMaxVersions || bytes_ >= kMaxBytes; }

  // Which candidates the map at `commit` holds; none where the commit has no map there, or one
  // that cannot be read.
  std::optional<std::vector<char>> HeldAt(const std::string& commit, const Contests& c) {
    ++read_;
    const std::optional<GitObjects::Object> blob = objects_.Read(commit + ":" + name_, "blob", kMapLimit);
    if (!blob) return std::nullopt;
    bytes_ += blob->bytes.size();
    std::vector<char> holds(c.candidates.size());
    try {
      for (const MapEntry& e : ParseIdMap(blob->bytes, name_).entries) {
        auto it = c.byIdentity.find(Identity(e.kind, e.id, e.file, e.text));
        if (it != c.byIdentity.end()) holds[it->second] = 1;
      }
    } catch (const CommandError&) {
      return std::nullopt;  // a version that is no map holds no entry
    }
    return holds;
  }

 private:
  fs::path folder_;
  std::string name_;
  GitObjects objects_;
  std::size_t read_ = 0;
  std::uint64_t bytes_ = 0;
};

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The main line's commit: the ref that velomark.mainline names, else origin/HEAD, main or master,
// whichever git knows first.
std::optional<std::string> MainLine(const fs::path& folder) {
  std::vector<std::string> refs = {"origin/HEAD", "main", "master"};
  const ProgramRun setting = project::RunGit(folder, {"config", "--get", "velomark.mainline"});
  const std::string chosen = setting.started && setting.status == 0 ? FirstLine(setting.out) : std::string();
  if (!chosen.empty()) refs = {chosen};
  for (const std::string& ref : refs) {
    if (ref.empty() || ref[0] == '-') continue;
    const ProgramRun commit = project::RunGit(folder, {"rev-parse", "--verify", "--quiet", ref + "^{commit}"});
    if (commit.started && commit.status == 0 && !FirstLine(commit.out).empty()) return FirstLine(commit.out);
  }
  if (!chosen.empty())
    Warn("velomark.mainline names " + chosen +
         ", which is no commit here; the main line does not decide who keeps an ID");
  return std::nullopt;
}

// Marks the candidates that the main line holds. Its newest map decides; where it holds two of one
// ID (a merge into the main line brought the second), the older versions along its first parents
// decide between them, back to one that holds only one of them or none.
void MarkMainLine(MapVersions& git, const std::string& mainLine, Contests& c) {
  const ProgramRun log = project::RunGit(
      git.folder(), {"log", "--no-show-signature", "--first-parent", "--format=%H", mainLine, "--", git.name()});
  if (!log.started || log.status != 0) return;
  const std::vector<std::string> versions = Split(log.out);
  if (versions.empty()) return;
  std::vector<std::vector<std::size_t>> holding = c.holders;
  std::vector<char> settled(c.holders.size());
  std::size_t open = c.holders.size();
  for (std::size_t v = 0; v < versions.size() && open > 0 && !git.Exhausted(); ++v) {
    const std::optional<std::vector<char>> held = git.HeldAt(versions[v], c);
    // A version without a map (deleted for a while) says nothing of who was there first.
    if (v > 0 && !held) continue;
    for (std::size_t k = 0; k < holding.size(); ++k) {
      if (settled[k]) continue;
      std::vector<std::size_t> in;
      for (std::size_t candidate : holding[k])
        if (held && (*held)[candidate]) in.push_back(candidate);
      // The newest version names who is on the main line; an older one only narrows it.
      if (v == 0 || !in.empty()) holding[k] = in;
      if (in.size() <= 1) {
        settled[k] = 1;
        --open;
      }
    }
  }
  for (const std::vector<std::size_t>& on : holding)
    for (std::size_t candidate : on) c.candidates[candidate].onMainLine = true;
}

// One version of the map in the history: its commit, committer time and the versions before it.
struct Version {
  std::string commit;
  std::int64_t time = 0;
  std::vector<std::size_t> parents;
};

// The map's versions reachable from HEAD and MERGE_HEAD, children before their parents, each
// with its parents among them.
std::vector<Version> Versions(const MapVersions& git) {
  std::vector<std::string> args = {"log",       "--no-show-signature", "--date-order", "--full-history",
                                   "--parents", "--format=%H %ct %P",  "HEAD"};
  const ProgramRun merging = project::RunGit(git.folder(), {"rev-parse", "-q", "--verify", "MERGE_HEAD"});
  if (merging.started && merging.status == 0) args.push_back("MERGE_HEAD");
  args.insert(args.end(), {"--", git.name()});
  const ProgramRun log = project::RunGit(git.folder(), args);
  std::vector<Version> versions;
  if (!log.started || log.status != 0) return versions;
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::vector<std::string>> parentCommits;
  for (const std::string& line : Split(log.out)) {
    const std::vector<std::string> words = Split(line, ' ');
    if (words.size() < 2 || words[1].find_first_not_of("0123456789") != std::string::npos || words[1].size() > 18)
      continue;
    index.emplace(words[0], versions.size());
    versions.push_back({words[0], std::stoll(words[1]), {}});
    parentCommits.emplace_back(words.begin() + 2, words.end());
  }
  for (std::size_t v = 0; v < versions.size(); ++v)
    for (const std::string& parent : parentCommits[v]) {
      auto it = index.find(parent);
      if (it != index.end() && it->second > v) versions[v].parents.push_back(it->second);
    }
  return versions;
}

// Sets each candidate's first commit where the contest needs it: among the candidates that rank
// first so far (those on the main line, else all), the one whose entry a version held first.
// Each candidate's versions are followed back from the newest ones, parent by parent while they
// hold its entry, and the walk ends once one candidate of each contest is older than the others.
void MarkFirstCommits(MapVersions& git, Contests& c) {
  auto tier = [&](const std::vector<std::size_t>& holders) {
    std::vector<std::size_t> onMainLine;
    for (std::size_t candidate : holders)
      if (c.candidates[candidate].onMainLine) onMainLine.push_back(candidate);
    return onMainLine.empty() ? holders : onMainLine;
  };
  std::vector<std::vector<std::size_t>> tiers;
  for (const std::vector<std::size_t>& holders : c.holders)
    if (std::vector<std::size_t> t = tier(holders); t.size() >= 2) tiers.push_back(std::move(t));
  if (tiers.empty()) return;
  const std::vector<Version> versions = Versions(git);
  if (versions.empty()) return;
  std::vector<char> isParent(versions.size());
  for (const Version& v : versions)
    for (std::size_t parent : v.parents) isParent[parent] = 1;
  // Per candidate, the versions still to look at: to begin with, the newest ones.
  std::vector<std::unordered_set<std::size_t>> frontier(c.candidates.size());
  std::vector<std::int64_t> oldest(c.candidates.size(), stable::kNeverCommitted);
  for (const std::vector<std::size_t>& t : tiers)
    for (std::size_t candidate : t)
      for (std::size_t v = 0; v < versions.size(); ++v)
        if (!isParent[v]) frontier[candidate].insert(v);
  auto settled = [&](const std::vector<std::size_t>& t) {
    std::vector<std::size_t> open;
    for (std::size_t candidate : t)
      if (!frontier[candidate].empty()) open.push_back(candidate);
    if (open.size() > 1) return false;
    if (open.empty()) return true;
    return std::all_of(t.begin(), t.end(),
                       [&](std::size_t other) { return other == open[0] || oldest[open[0]] < oldest[other]; });
  };
  auto wanted = [&](std::size_t v) {
    return std::any_of(frontier.begin(), frontier.end(), [&](const auto& f) { return f.count(v) != 0; });
  };
  for (std::size_t v = 0; v < versions.size() && !git.Exhausted(); ++v) {
    if (!wanted(v)) continue;
    if (std::all_of(tiers.begin(), tiers.end(), settled)) break;
    const std::optional<std::vector<char>> held = git.HeldAt(versions[v].commit, c);
    for (std::size_t candidate = 0; candidate < c.candidates.size(); ++candidate) {
      // A version without a map (deleted for a while) is passed through to the ones before it.
      if (!frontier[candidate].erase(v) || (held && !(*held)[candidate])) continue;
      if (held) oldest[candidate] = std::min(oldest[candidate], versions[v].time);
      frontier[candidate].insert(versions[v].parents.begin(), versions[v].parents.end());
    }
  }
  for (std::size_t candidate = 0; candidate < c.candidates.size(); ++candidate)
    c.candidates[candidate].committed = oldest[candidate];
}

}  // namespace

void RankContested(stable::Claims& claims, const std::vector<stable::ScannedFile>& files, const fs::path& mapFile) {
  Contests c = FindContests(claims, files);
  if (c.holders.empty()) return;
  const fs::path absolute = fs::absolute(mapFile).lexically_normal();
  const std::string name = "./" + absolute.filename().string();
  if (name.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos ||
      !project::GitWorkTreeOf(absolute.parent_path()))
    return;
  MapVersions git(absolute.parent_path(), name);
  if (const std::optional<std::string> mainLine = MainLine(git.folder())) MarkMainLine(git, *mainLine, c);
  MarkFirstCommits(git, c);
  for (const Candidate& candidate : c.candidates) {
    if (!candidate.onMainLine && candidate.committed == stable::kNeverCommitted) continue;
    std::vector<stable::Claim>& onId = claims.Of(candidate.kind)[candidate.id];
    bool named = false;
    for (stable::Claim& claim : onId)
      if (claim.file == candidate.file && claim.text == candidate.text) {
        claim.onMainLine = candidate.onMainLine;
        claim.committed = candidate.committed;
        named = true;
      }
    if (!named)
      onId.push_back({candidate.file, candidate.line, candidate.text, candidate.onMainLine, candidate.committed});
  }
}

}  // namespace velomark::records
