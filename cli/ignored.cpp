// The files git ignores, as project::DecideIgnored tells them from the state's last answer, taken
// out of the run's lists.
#include "cli/ignored.h"

#include <optional>
#include <string_view>

#include "project/git_ignores.h"

namespace velomark::cli {
namespace fs = std::filesystem;
using project::PathText;
using project::ProjectFile;

namespace {

std::uint64_t Fingerprint(const std::vector<std::uint64_t>& keyHashes) {
  records::FilesFingerprint fingerprint;
  for (std::uint64_t hash : keyHashes) fingerprint.Add(hash);
  return fingerprint.value();
}

// Takes the files at `out` (indices, headers first, in order) out of `files`, and their hashes out
// of `keyHashes`.
void LeaveOut(const std::vector<std::size_t>& out, project::ProjectFiles& files,
              std::vector<std::uint64_t>& keyHashes) {
  if (out.empty()) return;
  auto next = out.begin();
  std::size_t at = 0, keptHashes = 0;
  for (std::vector<ProjectFile>* list : {&files.headers, &files.sources}) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list->size(); ++i, ++at) {
      if (next != out.end() && *next == at) {
        ++next;
        continue;
      }
      if (kept != i) (*list)[kept] = std::move((*list)[i]);
      keyHashes[keptHashes++] = keyHashes[at];
      ++kept;
    }
    list->resize(kept);
  }
  keyHashes.resize(keptHashes);
}

}  // namespace

std::uint64_t KeyHash(const ProjectFile& file) {
  const PathText& key = file.Key();
  return records::FilesFingerprint::OfKey(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size() * sizeof key[0]));
}

records::IgnoresSeen LeaveOutIgnored(const fs::path& projectDir, const std::set<fs::path>& named,
                                     const records::RunState& state, ThreadPool& pool, project::ProjectFiles& files,
                                     std::vector<std::uint64_t>& keyHashes, std::future<project::GitAnswer>& early) {
  keyHashes.clear();
  const std::optional<fs::path> top = project::GitWorkTreeOf(projectDir);
  if (!top) return {};
  ResizeOnThreads(keyHashes, files.headers.size() + files.sources.size(), pool);
  const project::FoundFiles found(files, projectDir, pool,
                                  [&](std::size_t i, const ProjectFile& file) { keyHashes[i] = KeyHash(file); });
  const project::LastIgnores last{state.IgnoresKnown(), [&](const PathText& file) { return state.Knows(file); },
                                  state.kept()};
  project::IgnoredFiles decided = project::DecideIgnored(*top, found, Fingerprint(keyHashes), last, early, pool);
  // A file named on the command line is taken all the same, as `git add` takes one with -f.
  std::vector<std::size_t> out;
  for (std::size_t i : decided.ignored)
    if (named.empty() || !named.count(fs::path(found.file(i).path))) out.push_back(i);
  LeaveOut(out, files, keyHashes);
  return std::move(decided.seen);
}

}  // namespace velomark::cli
