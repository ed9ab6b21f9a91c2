// Looks through git's versions of the map in every ref, newest first, for the one with a given
// fingerprint; the maps and the sources that give their lines come from one cat-file process.
#include "records/map_history.h"

#include <algorithm>
#include <cctype>

#include "base/command_error.h"
#include "platform/native_path.h"
#include "project/git_ignores.h"

namespace velomark::records {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSourceLimit = std::uint64_t{64} << 20;

// Whether every entry has its line: a map that stores them.
bool AllLined(const std::vector<MapEntry>& entries) {
  return std::all_of(entries.begin(), entries.end(), [](const MapEntry& e) { return e.line != 0; });
}

// A name that stays below the folder, '/' between its parts, and fits on cat-file's line.
bool PlainRelativeName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find_first_of("\n\r", 0) != std::string::npos) return false;
  for (std::size_t at = 0; at <= name.size();) {
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string_view part(name.data() + at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

bool IsHex(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

bool MatchFingerprint(IdMap& map, std::uint32_t fingerprint, const SourceReader& read) {
  if (EarlierFingerprint(map.entries) == fingerprint) {
    LocateLines(map.entries, read);
    return true;
  }
  if (!AllLined(map.entries)) LocateLines(map.entries, read);
  return MapFingerprint(map.entries) == fingerprint;
}

GitObjects::GitObjects(const fs::path& folder) : git_(project::StartGit(folder, {"cat-file", "--batch"})) {}

std::optional<std::string> GitObjects::Blob(const std::string& name, std::uint64_t limit) {
  std::string header;
  if (!git_->Write(name + "\n") || !git_->ReadLine(header)) return std::nullopt;
  // "OBJECT TYPE SIZE", then the object and a line end; anything else ("NAME missing") is all.
  const std::size_t first = header.find(' '), second = header.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos || !IsHex(header.substr(0, first))) return std::nullopt;
  const std::string sizeText = header.substr(second + 1);
  if (sizeText.empty() || sizeText.size() > 18 ||
      !std::all_of(sizeText.begin(), sizeText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const std::uint64_t size = std::stoull(sizeText);
  const bool wanted = header.compare(first + 1, second - first - 1, "blob") == 0 && size <= limit;
  std::string bytes;
  if (!git_->Read(static_cast<std::size_t>(size), wanted ? &bytes : nullptr) || !git_->Read(1, nullptr) || !wanted)
    return std::nullopt;
  return bytes;
}

SourceReader CommitSources(GitObjects& objects, const std::string& commit) {
  return [&objects, commit](const std::string& file) -> std::optional<std::string> {
    if (!PlainRelativeName(file)) return std::nullopt;
    return objects.Blob(commit + ":./" + file, kSourceLimit);
  };
}

MapSearch FindMapVersion(const fs::path& file, std::uint32_t fingerprint) {
  MapSearch search;
  const fs::path absolute = fs::absolute(file).lexically_normal();
  const fs::path folder = absolute.parent_path();
  if (!project::GitWorkTreeOf(folder)) {
    search.result = MapSearch::Result::kNoWorkTree;
    return search;
  }
  const std::string name = absolute.filename().string();
  // Commit, abbreviation and subject of each commit of any ref that changed the map, one per line.
  const ProgramRun log =
      project::RunGit(folder, {"log", "--all", "--no-show-signature", "--format=%H %h %s", "--", "./" + name});
  if (!log.started) {
    search.result = MapSearch::Result::kNoGit;
    return search;
  }
  if (log.status != 0) {
    search.result = MapSearch::Result::kFailed;
    search.problem = log.err.substr(0, log.err.find('\n'));
    if (search.problem.empty()) search.problem = "exit status " + std::to_string(log.status);
    return search;
  }
  std::optional<GitObjects> objects;
  for (std::size_t at = 0; at < log.out.size();) {
    std::size_t end = log.out.find('\n', at);
    if (end == std::string::npos) end = log.out.size();
    const std::string line = log.out.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find(' '), second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    if (!objects) objects.emplace(folder);
    const std::string commit = line.substr(0, first);
    // cat-file gives the blob as committed: no filter or conversion of the work tree runs.
    const std::optional<std::string> blob =
        PlainRelativeName(name) ? objects->Blob(commit + ":./" + name, kMapLimit) : std::nullopt;
    if (!blob) continue;
    try {
      IdMap map = ParseIdMap(*blob, "./" + name);
      if (!MatchFingerprint(map, fingerprint, CommitSources(*objects, commit))) continue;
      search.result = MapSearch::Result::kFound;
      search.version = MapVersion{std::move(map), line.substr(first + 1, second - first - 1), line.substr(second + 1)};
      return search;
    } catch (const CommandError&) {
      // A version that is no map names no statement.
    }
  }
  const ProgramRun shallow = project::RunGit(folder, {"rev-parse", "--is-shallow-repository"});
  if (shallow.started && shallow.status == 0 && shallow.out.compare(0, 4, "true") == 0)
    search.result = MapSearch::Result::kShallow;
  return search;
}

}  // namespace velomark::records
