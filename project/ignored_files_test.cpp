// Which files git ignores: the state's last answer while nothing that decides it changed, git asked
// about new files alone or about all of them, and what is kept of each answer.
#include "project/ignored_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace velomark::project {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFingerprint = 7;
const FileStat kGitignoreStat{10, 20, 30, 40};

ProjectFile FileAt(const fs::path& path) {
  ProjectFile file;
  file.path = path.native();
  return file;
}

// Files in memory below a scratch folder, which is no work tree: git asked there would fail.
struct Files {
  velomark::testing::TempDir scratch;
  fs::path root = scratch.path();
  ProjectFiles files;
  ThreadPool pool{4};

  explicit Files(const std::vector<std::string>& headers, const std::vector<std::string>& sources) {
    for (const std::string& name : headers) files.headers.push_back(FileAt(root / name));
    for (const std::string& name : sources) files.sources.push_back(FileAt(root / name));
    files.gitignores.emplace_back((root / ".gitignore").native(), kGitignoreStat);
  }
  // The rules as the walk finds them now, with one of git's own files that is not there.
  std::vector<RuleFile> Rules() const {
    return {{true, Utf8((root / ".gitignore").native()), kGitignoreStat},
            {false, Utf8((root / "no-index").native()), std::nullopt}};
  }
  IgnoresSeen Seen(std::vector<std::string> ignored) const {
    return {true, GitEnvironment(), kFingerprint, Rules(), std::move(ignored)};
  }
  IgnoredFiles Decide(const IgnoresSeen* last, std::uint64_t fingerprint, std::function<bool(const PathText&)> knows,
                      std::future<GitAnswer> early = {}) {
    const FoundFiles found(files, root, pool);
    return DecideIgnored(root, found, fingerprint, LastIgnores{last, std::move(knows), true}, early, pool);
  }
  std::future<GitAnswer> Answered(std::optional<std::vector<fs::path>> gitFiles, std::vector<std::string> entries) {
    GitAnswer answer;
    answer.stats.resize(gitFiles ? gitFiles->size() : 0);
    answer.gitFiles = std::move(gitFiles);
    answer.answer.result = GitIgnored::Result::kAnswered;
    answer.answer.entries = std::move(entries);
    std::promise<GitAnswer> given;
    given.set_value(std::move(answer));
    return given.get_future();
  }
};

bool KnowsAll(const PathText&) { return true; }
bool KnowsNone(const PathText&) { return false; }

TEST(DecideIgnored, TheLastAnswerStandsWhileNothingThatDecidesItChanged) {
  // The same files; or new ones that the state has records of, as a file renamed back.
  for (const bool sameFiles : {true, false}) {
    SCOPED_TRACE(sameFiles ? "the same files" : "files the state knows");
    Files t({"inc/a.h", "gen/g.h"}, {"a.c", "gen/x.c", "gen/sub/y.c", "src/b.c", "src/c.c"});
    t.files.sources.push_back(FileAt(t.root.parent_path() / "elsewhere.c"));
    const IgnoresSeen last = t.Seen({"gen/", "src/b.c", "elsewhere.c"});
    const IgnoredFiles decided =
        t.Decide(&last, sameFiles ? kFingerprint : kFingerprint + 1, sameFiles ? KnowsNone : KnowsAll);
    EXPECT_EQ(decided.ignored, (std::vector<std::size_t>{1, 3, 4, 5}));
    IgnoresSeen expected = last;
    expected.filesFingerprint = sameFiles ? kFingerprint : kFingerprint + 1;
    expected.ignored = {"gen/g.h", "gen/sub/y.c", "gen/x.c", "src/b.c"};  // the files, sorted
    EXPECT_EQ(decided.seen, expected);
  }
}

TEST(DecideIgnored, GitIsAskedAboutEveryFileWhenWhatDecidesHasChanged) {
  Files t({}, {"a.c", "b.c", "c.c"});
  const fs::path gitFile = t.root / "index";
  velomark::testing::WriteFile(gitFile.string(), "now there");
  struct Case {
    const char* what;
    std::function<void(IgnoresSeen&)> change;
  };
  const std::vector<Case> cases = {
      {"no answer", nullptr},
      {"git's environment", [](IgnoresSeen& s) { s.environment += "HOME=/elsewhere\n"; }},
      {"a .gitignore's stat", [](IgnoresSeen& s) { s.rules[0].stat->size++; }},
      {"a .gitignore more", [](IgnoresSeen& s) { s.rules.erase(s.rules.begin()); }},
      {"one of git's files", [&](IgnoresSeen& s) { s.rules[1].path = Utf8(gitFile.native()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IgnoresSeen last = t.Seen({"a.c"});
    if (c.change) c.change(last);
    const IgnoredFiles decided = t.Decide(c.change ? &last : nullptr, kFingerprint, KnowsAll,
                                          t.Answered(std::vector<fs::path>{gitFile}, {"c.c"}));
    EXPECT_EQ(decided.ignored, std::vector<std::size_t>{2});
    EXPECT_TRUE(decided.seen.present);
    EXPECT_EQ(decided.seen.ignored, std::vector<std::string>{"c.c"});
    std::vector<RuleFile> rules = {t.Rules()[0], {false, Utf8(gitFile.native()), std::nullopt}};
    EXPECT_EQ(decided.seen.rules, rules);
  }
}

TEST(DecideIgnored, ManyNewFilesAreAskedAboutAllAtOnce) {
  std::vector<std::string> names;
  for (int i = 0; i < 1002; ++i) names.push_back("new" + std::to_string(i) + ".c");
  Files t({}, names);
  const IgnoresSeen last = t.Seen({"new0.c"});
  const IgnoredFiles decided =
      t.Decide(&last, kFingerprint + 1, KnowsNone, t.Answered(std::vector<fs::path>{}, {"new1.c", "new2.c"}));
  EXPECT_EQ(decided.ignored, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(decided.seen.rules, std::vector<RuleFile>{t.Rules()[0]});
}

// An answer whose deciding files git cannot name serves this run alone; one that git cannot give
// leaves nothing out and keeps nothing, with one line where git failed.
TEST(DecideIgnored, WhatIsKeptOfAnAnswerThatCannotBeTrustedAgain) {
  Files t({}, {"a.c", "b.c"});
  {
    const IgnoredFiles decided = t.Decide(nullptr, kFingerprint, KnowsAll, t.Answered(std::nullopt, {"b.c"}));
    EXPECT_EQ(decided.ignored, std::vector<std::size_t>{1});
    EXPECT_FALSE(decided.seen.present);
    EXPECT_TRUE(decided.seen.rules.empty());
    EXPECT_EQ(decided.seen.ignored, std::vector<std::string>{"b.c"});
  }
  for (const auto result : {GitIgnored::Result::kFailed, GitIgnored::Result::kNoGit}) {
    GitAnswer answer;
    answer.answer.result = result;
    answer.answer.problem = "not a repository";
    std::promise<GitAnswer> given;
    given.set_value(std::move(answer));
    ::testing::internal::CaptureStderr();
    const IgnoredFiles decided = t.Decide(nullptr, kFingerprint, KnowsAll, given.get_future());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(decided.ignored.empty());
    EXPECT_EQ(decided.seen, IgnoresSeen());
    EXPECT_EQ(said, result == GitIgnored::Result::kFailed
                        ? "velomark: warning: git cannot tell which files it ignores (not a repository); they are "
                          "numbered too\n"
                        : "");
  }
}

// With real git: only the files the state has no record of are asked about, by name; the others
// keep their last answer, whatever git would say of them now.
TEST(DecideIgnored, OnlyFilesTheStateHasNotSeenAreAskedOfGit) {
  const std::vector<std::string> names = {"a.c", "kept.c", "new.c", "new.gen.c", "old.gen.c"};
  Files t({}, names);
  const ProgramRun init = RunGit(t.root, {"init", "-q"});
  if (!init.started || init.status != 0) GTEST_SKIP() << "git cannot be run here";
  velomark::testing::WriteFile((t.root / ".gitignore").string(), "*.gen.c\n");
  for (const std::string& name : names) velomark::testing::WriteFile((t.root / name).string(), "int x;\n");
  const IgnoresSeen last = t.Seen({"kept.c"});
  const auto knows = [&](const PathText& file) { return fs::path(file).filename().string().rfind("new", 0) != 0; };
  const IgnoredFiles decided = t.Decide(&last, kFingerprint + 1, knows);
  EXPECT_EQ(decided.ignored, (std::vector<std::size_t>{1, 3}));
  IgnoresSeen expected = last;
  expected.filesFingerprint = kFingerprint + 1;
  expected.ignored = {"kept.c", "new.gen.c"};
  EXPECT_EQ(decided.seen, expected);
}

}  // namespace
}  // namespace velomark::project
