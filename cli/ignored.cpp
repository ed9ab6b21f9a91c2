// The files git ignores: git's answer, kept in the state with what decided it, so that a run with
// nothing changed asks git nothing.
#include "cli/ignored.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_stat.h"
#include "platform/native_path.h"
#include "base/command_error.h"
#include "project/git_ignores.h"

namespace velomark::cli {
namespace fs = std::filesystem;
using project::GitIgnored;
using project::IgnoredEntries;
using project::PathText;
using project::ProjectFile;
using records::IgnoresSeen;
using records::RuleFile;

namespace {

// More files new since the last answer than this: git is asked about them all at once.
constexpr std::size_t kMostAskedByName = 1000;

// Whether a location is relative: below the project directory.
bool IsBelow(std::string_view location) {
  if constexpr (kNarrowPaths) return !location.empty() && location[0] != '/';
  return fs::path(location).is_relative();
}

// The run's files, headers first, with where each stands below the project directory.
class Found {
 public:
  Found(project::ProjectFiles& files, const fs::path& projectDir, ThreadPool& pool)
      : files_(files), projectDir_(projectDir), spelled_(kNarrowPaths ? 0 : size()) {
    ResizeOnThreads(hashes_, size(), pool);
    pool.ForEachInRuns(size(), 256, [&](std::size_t i) {
      const ProjectFile& f = file(i);
      if (!spelled_.empty()) project::LocationOf(f.path, projectDir, spelled_[i]);
      hashes_[i] = KeyHash(f);
    });
  }
  std::size_t size() const { return files_.headers.size() + files_.sources.size(); }
  const ProjectFile& file(std::size_t i) const {
    return i < files_.headers.size() ? files_.headers[i] : files_.sources[i - files_.headers.size()];
  }
  // Empty for a file outside the project directory, which keeps its absolute path and of which
  // git is not asked. Worked out when asked: where paths are narrow text, a part of the path.
  std::string_view location(std::size_t i) const {
    const std::string_view at = spelled_.empty()
                                    ? NarrowTextBelow(file(i).path, projectDir_.native()).value_or(std::string_view())
                                    : std::string_view(spelled_[i]);
    return IsBelow(at) ? at : std::string_view();
  }
  std::uint64_t Fingerprint() const {
    records::FilesFingerprint fingerprint;
    for (std::uint64_t hash : hashes_) fingerprint.Add(hash);
    return fingerprint.value();
  }
  // The hashes of the files' keys, for the database's fingerprint too.
  std::vector<std::uint64_t> TakeHashes() { return std::move(hashes_); }

 private:
  project::ProjectFiles& files_;
  const fs::path& projectDir_;
  std::vector<std::string> spelled_;
  std::vector<std::uint64_t> hashes_;
};

// The .gitignore files that the walk found, and those of the folders above the project directory
// up to the work tree's top.
std::vector<RuleFile> GitignoresNow(const project::ProjectFiles& files, const fs::path& projectDir, const fs::path& top) {
  std::vector<RuleFile> rules;
  for (fs::path dir = projectDir; dir != top && dir != dir.parent_path();) {
    dir = dir.parent_path();
    rules.push_back({true, Utf8((dir / ".gitignore").native()), StatFile(dir / ".gitignore")});
  }
  std::reverse(rules.begin(), rules.end());
  for (const auto& [path, stat] : files.gitignores)
    rules.push_back({true, Utf8(path), stat ? stat : StatFile(path)});
  return rules;
}

// The rules are as they were when `last` was noted: the same .gitignore files, git's own files
// unchanged.
bool SameRules(const std::vector<RuleFile>& last, const std::vector<RuleFile>& gitignores) {
  std::size_t n = 0;
  while (n < last.size() && last[n].gitignore) ++n;
  if (!std::equal(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(n), gitignores.begin(), gitignores.end()))
    return false;
  for (std::size_t i = n; i < last.size(); ++i)
    if (StatFile(PathFromUtf8(last[i].path)) != last[i].stat) return false;
  return true;
}

// Git's answer, or nothing after one line on why; git that is not there says nothing.
std::optional<IgnoredEntries> Answer(GitIgnored answer) {
  if (answer.result == GitIgnored::Result::kFailed)
    Warn("git cannot tell which files it ignores (" + answer.problem + "); they are numbered too");
  if (answer.result != GitIgnored::Result::kAnswered) return std::nullopt;
  return IgnoredEntries(std::move(answer.entries));
}

}  // namespace

std::uint64_t KeyHash(const ProjectFile& file) {
  const PathText& key = file.Key();
  return records::FilesFingerprint::OfKey(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size() * sizeof key[0]));
}

namespace {

GitAnswer AskGitWhole(const fs::path& top, const fs::path& projectDir, bool keepRules) {
  GitAnswer whole;
  // git's own files are stat'ed before it reads them: a change while it runs shows next time.
  if (keepRules) whole.gitFiles = project::GitRuleFiles(top);
  if (whole.gitFiles)
    for (const fs::path& file : *whole.gitFiles) whole.stats.push_back(StatFile(file));
  whole.answer = project::AskGitIgnored(top, projectDir, {});
  return whole;
}

}  // namespace

std::future<GitAnswer> AskGitEarly(const fs::path& projectDir, bool keepRules) {
  const std::optional<fs::path> top = project::GitWorkTreeOf(projectDir);
  if (!top) return {};
  return RunBeside([=] { return AskGitWhole(*top, projectDir, keepRules); });
}

void LeaveOutIgnored(const fs::path& projectDir, const std::set<fs::path>& named, const records::RunState& state,
                     ThreadPool& pool, project::ProjectFiles& files, IgnoresSeen& seen,
                     std::vector<std::uint64_t>& keyHashes, std::future<GitAnswer>& early) {
  seen = IgnoresSeen();
  keyHashes.clear();
  const std::optional<fs::path> top = project::GitWorkTreeOf(projectDir);
  if (!top) return;
  Found found(files, projectDir, pool);
  std::vector<char> ignored(found.size());
  std::vector<RuleFile> rules = GitignoresNow(files, projectDir, *top);
  const std::string environment = project::GitEnvironment();
  const std::uint64_t fingerprint = found.Fingerprint();

  const IgnoresSeen* last = state.IgnoresKnown();
  bool answered = false;
  if (last && last->environment == environment && SameRules(last->rules, rules)) {
    // The rules are as they were: a file keeps its answer, and only files new since are asked about.
    const IgnoredEntries known(last->ignored);
    if (!known.empty())
      pool.ForEachInRuns(found.size(), 256, [&](std::size_t i) {
        ignored[i] = !found.location(i).empty() && known.Covers(found.location(i));
      });
    std::vector<std::size_t> fresh;
    if (fingerprint != last->filesFingerprint)
      for (std::size_t i = 0; i < found.size(); ++i)
        if (!ignored[i] && !found.location(i).empty() && !state.Knows(found.file(i).path)) fresh.push_back(i);
    if (fresh.size() <= kMostAskedByName) {
      answered = true;
      rules = last->rules;
      if (!fresh.empty()) {
        std::vector<std::string> paths;
        for (std::size_t i : fresh) paths.emplace_back(found.location(i));
        const std::optional<IgnoredEntries> entries = Answer(project::AskGitIgnored(*top, projectDir, paths));
        if (!entries) return;
        for (std::size_t i : fresh) ignored[i] = entries->Covers(found.location(i));
      }
    }
  }
  if (!answered) {
    GitAnswer whole = early.valid() ? early.get() : AskGitWhole(*top, projectDir, state.kept());
    const std::optional<std::vector<fs::path>>& gitFiles = whole.gitFiles;
    const std::vector<std::optional<FileStat>>& stats = whole.stats;
    const std::optional<IgnoredEntries> entries = Answer(std::move(whole.answer));
    if (!entries) return;
    if (!entries->empty())
      pool.ForEachInRuns(found.size(), 256, [&](std::size_t i) {
        ignored[i] = !found.location(i).empty() && entries->Covers(found.location(i));
      });
    // Where git cannot say which files decide, the answer is not kept: the next run asks again.
    if (!gitFiles) rules.clear();
    for (std::size_t i = 0; gitFiles && i < gitFiles->size(); ++i)
      rules.push_back({false, Utf8((*gitFiles)[i].native()), stats[i]});
    answered = gitFiles.has_value();
  }

  seen.present = answered;
  seen.environment = environment;
  seen.filesFingerprint = fingerprint;
  seen.rules = std::move(rules);
  // A file named on the command line is taken all the same, as `git add` takes one with -f.
  std::vector<char> out(found.size());
  bool anyOut = false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!ignored[i]) continue;
    seen.ignored.emplace_back(found.location(i));
    out[i] = named.empty() || !named.count(fs::path(found.file(i).path));
    anyOut = anyOut || out[i];
  }
  std::sort(seen.ignored.begin(), seen.ignored.end());
  keyHashes = found.TakeHashes();
  if (!anyOut) return;
  std::size_t at = 0, keptHashes = 0;
  for (std::vector<ProjectFile>* list : {&files.headers, &files.sources}) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list->size(); ++i, ++at)
      if (!out[at]) {
        if (kept != i) (*list)[kept] = std::move((*list)[i]);
        keyHashes[keptHashes++] = keyHashes[at];
        ++kept;
      }
    list->resize(kept);
  }
  keyHashes.resize(keptHashes);
}

}  // namespace velomark::cli
