// Which of a run's files git ignores: the state's last answer where what decides it is unchanged,
// git asked about the files it has not seen, or about all of them.
#include "project/ignored_files.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/command_error.h"

namespace velomark::project {
namespace fs = std::filesystem;

namespace {

// More files new since the last answer than this: git is asked about them all at once.
constexpr std::size_t kMostAskedByName = 1000;

// Whether a location is relative: below the project directory.
bool IsBelow(std::string_view location) {
  if constexpr (kNarrowPaths) return !location.empty() && location[0] != '/';
  return fs::path(location).is_relative();
}

// The .gitignore files that the walk found, and those of the folders above the project directory
// up to the work tree's top.
std::vector<RuleFile> GitignoresNow(const ProjectFiles& files, const fs::path& projectDir, const fs::path& top) {
  std::vector<RuleFile> rules;
  for (fs::path dir = projectDir; dir != top && dir != dir.parent_path();) {
    dir = dir.parent_path();
    rules.push_back({true, Utf8((dir / ".gitignore").native()), StatFile(dir / ".gitignore")});
  }
  std::reverse(rules.begin(), rules.end());
  for (const auto& [path, stat] : files.gitignores) rules.push_back({true, Utf8(path), stat ? stat : StatFile(path)});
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

GitAnswer AskGitWhole(const fs::path& top, const fs::path& projectDir, bool keepRules) {
  GitAnswer whole;
  // git's own files are stat'ed before it reads them: a change while it runs shows next time.
  if (keepRules) whole.gitFiles = GitRuleFiles(top);
  if (whole.gitFiles) {
    RefuseRuleFilesThatAreNoFiles(*whole.gitFiles);
    for (const fs::path& file : *whole.gitFiles) whole.stats.push_back(StatFile(file));
  }
  whole.answer = AskGitIgnored(top, projectDir, {});
  return whole;
}

// Marks in `ignored` the files found that `entries` names, on the pool.
void Mark(const FoundFiles& found, const IgnoredEntries& entries, std::vector<char>& ignored, ThreadPool& pool) {
  if (entries.empty()) return;
  pool.ForEachInRuns(found.size(), 256, [&](std::size_t i) {
    ignored[i] = !found.location(i).empty() && entries.Covers(found.location(i));
  });
}

// How an answer came about.
enum class Asked {
  kKept,     // the files that decide it are known: the next run may take it again
  kOnce,     // git cannot say which files decide it: the next run asks again
  kFailed,   // none: nothing is ignored
  kTooMany,  // too many files are new to ask about by name
};

// With the rules as they were, a file keeps its answer, and only files new since are asked about.
Asked AskAboutNew(const fs::path& top, const FoundFiles& found, std::uint64_t fingerprint, const LastIgnores& last,
                  std::vector<char>& ignored, ThreadPool& pool) {
  Mark(found, IgnoredEntries(last.seen->ignored), ignored, pool);
  std::vector<std::size_t> fresh;
  if (fingerprint != last.seen->filesFingerprint)
    for (std::size_t i = 0; i < found.size(); ++i)
      if (!ignored[i] && !found.location(i).empty() && !last.knows(found.file(i).path)) fresh.push_back(i);
  if (fresh.size() > kMostAskedByName) return Asked::kTooMany;
  if (fresh.empty()) return Asked::kKept;
  std::vector<std::string> paths;
  for (std::size_t i : fresh) paths.emplace_back(found.location(i));
  const std::optional<IgnoredEntries> entries = Answer(AskGitIgnored(top, found.projectDir(), paths));
  if (!entries) return Asked::kFailed;
  for (std::size_t i : fresh) ignored[i] = entries->Covers(found.location(i));
  return Asked::kKept;
}

// Git's answer for every file, asked now or while the folders were searched; git's own files join
// `rules` where git can name them.
Asked AskAboutAll(const fs::path& top, const FoundFiles& found, bool keepRules, std::future<GitAnswer>& early,
                  std::vector<char>& ignored, std::vector<RuleFile>& rules, ThreadPool& pool) {
  GitAnswer whole = early.valid() ? early.get() : AskGitWhole(top, found.projectDir(), keepRules);
  const std::optional<std::vector<fs::path>>& gitFiles = whole.gitFiles;
  const std::optional<IgnoredEntries> entries = Answer(std::move(whole.answer));
  if (!entries) return Asked::kFailed;
  Mark(found, *entries, ignored, pool);
  if (!gitFiles) {
    rules.clear();
    return Asked::kOnce;
  }
  for (std::size_t i = 0; i < gitFiles->size(); ++i)
    rules.push_back({false, Utf8((*gitFiles)[i].native()), whole.stats[i]});
  return Asked::kKept;
}

}  // namespace

std::future<GitAnswer> AskGitEarly(const fs::path& projectDir, bool keepRules) {
  const std::optional<fs::path> top = GitWorkTreeOf(projectDir);
  if (!top) return {};
  return RunBeside([=] { return AskGitWhole(*top, projectDir, keepRules); });
}

std::string_view FoundFiles::location(std::size_t i) const {
  const std::string_view at = spelled_.empty()
                                  ? NarrowTextBelow(file(i).path, projectDir_.native()).value_or(std::string_view())
                                  : std::string_view(spelled_[i]);
  return IsBelow(at) ? at : std::string_view();
}

IgnoredFiles DecideIgnored(const fs::path& top, const FoundFiles& found, std::uint64_t filesFingerprint,
                           const LastIgnores& last, std::future<GitAnswer>& early, ThreadPool& pool) {
  std::vector<char> ignored(found.size());
  std::vector<RuleFile> rules = GitignoresNow(found.files(), found.projectDir(), top);
  // Before git is asked, or while it is being asked beside the walk: a FIFO among the rules that
  // git reads would hold it for as long as it may take.
  std::vector<fs::path> mayBlock(found.files().gitignoresNoFiles.begin(), found.files().gitignoresNoFiles.end());
  if (last.seen)
    for (const RuleFile& rule : last.seen->rules)
      if (!rule.gitignore) mayBlock.push_back(PathFromUtf8(rule.path));
  RefuseRuleFilesThatAreNoFiles(mayBlock);
  const std::string environment = GitEnvironment();
  Asked asked = Asked::kTooMany;
  if (last.seen && last.seen->environment == environment && SameRules(last.seen->rules, rules)) {
    asked = AskAboutNew(top, found, filesFingerprint, last, ignored, pool);
    if (asked == Asked::kKept) rules = last.seen->rules;
  }
  if (asked == Asked::kTooMany) asked = AskAboutAll(top, found, last.keepRules, early, ignored, rules, pool);
  IgnoredFiles decided;
  if (asked == Asked::kFailed) return decided;

  decided.seen.present = asked == Asked::kKept;
  decided.seen.environment = environment;
  decided.seen.filesFingerprint = filesFingerprint;
  decided.seen.rules = std::move(rules);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!ignored[i]) continue;
    decided.seen.ignored.emplace_back(found.location(i));
    decided.ignored.push_back(i);
  }
  std::sort(decided.seen.ignored.begin(), decided.seen.ignored.end());
  return decided;
}

}  // namespace velomark::project
