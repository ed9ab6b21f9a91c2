// What git ignores is left out of the run and the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_test.h"

namespace velomark::cli {
namespace {

const std::set<std::string> kAll = {"gen/copy.c",    "gen/tracked.c", "lib/b.c",         "lib/deep/x.gen.c",
                                    "scratch/try.c", "src/a.c",       "src/mine.local.c"};

// A folder named in .gitignore, a nested .gitignore, info/exclude and the user's excludes file all
// leave files out, with the state and without; a tracked file that matches a rule is numbered.
TEST(VelomarkIgnored, WhatGitIgnoresIsLeftOutOfTheRunAndTheMap) {
  for (bool state : {false, true}) {
    SCOPED_TRACE(state ? "with a state" : "without a state");
    IgnoringWorkTree t;
    ASSERT_TRUE(t.ok());
    std::vector<std::string> args;
    if (state) args = {"--state", "build/state"};
    const Result r = Velomark(t.p.root(), args, t.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(t.Mapped(), kNotIgnored);
    for (const char* file : {"gen/copy.c", "lib/deep/x.gen.c", "scratch/try.c", "src/mine.local.c"})
      EXPECT_EQ(t.p.Read(file), "__TRACE(0);\n") << file;
    EXPECT_NE(t.p.Read("gen/tracked.c"), "__TRACE(0);\n");
    EXPECT_EQ(Velomark(t.p.root(), args, t.env).status, 0);
    EXPECT_EQ(t.Mapped(), kNotIgnored);

    // A file named on the command line is taken all the same; --no-ignore takes them all, and a
    // run without it drops their entries from the map again.
    ASSERT_EQ(Velomark(t.p.root(), {"gen/copy.c"}, t.env).status, 0);
    EXPECT_NE(t.p.Read("gen/copy.c"), "__TRACE(0);\n");
    EXPECT_EQ(t.Mapped().count("gen/copy.c"), 1u);
    ASSERT_EQ(Velomark(t.p.root(), {"--no-ignore"}, t.env).status, 0);
    EXPECT_EQ(t.Mapped(), kAll);
    const Result again = Velomark(t.p.root(), args, t.env);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(t.Mapped(), kNotIgnored);
  }
}

// With a state, git is asked again only about what changed: a new file, a new rule, a file that
// git starts to track, a new .gitignore; each run gives what a run without the state gives.
TEST(VelomarkIgnored, WhatChangesBetweenRunsIsTakenIntoAccount) {
  IgnoringWorkTree t;
  ASSERT_TRUE(t.ok());
  const std::vector<std::string> withState = {"--state", "build/state"};
  ASSERT_EQ(Velomark(t.p.root(), withState, t.env).status, 0);
  std::set<std::string> expected = kNotIgnored;
  struct Change {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> taken;  // added to the map's files
    std::vector<std::string> gone;   // taken out of them
  };
  const std::vector<Change> changes = {
      {"a new file in an ignored folder", [&] { t.p.Write("gen/new.c", "__TRACE(0);\n"); }, {}, {}},
      {"a new file that a rule names", [&] { t.p.Write("src/new.local.c", "__TRACE(0);\n"); }, {}, {}},
      {"a new file that no rule names", [&] { t.p.Write("src/c.c", "__TRACE(0);\n"); }, {"src/c.c"}, {}},
      {"a rule added", [&] { t.p.Write("lib/.gitignore", "*.gen.c\nb.c\n"); }, {}, {"lib/b.c"}},
      {"a rule taken away", [&] { t.p.Write(".git/info/exclude", ""); }, {"scratch/try.c"}, {}},
      {"a file tracked", [&] { ASSERT_TRUE(t.Git("add -f lib/deep/x.gen.c")); }, {"lib/deep/x.gen.c"}, {}},
      {"a new .gitignore", [&] { t.p.Write("src/.gitignore", "c.c\n"); }, {}, {"src/c.c"}},
      {"the excludes file changed",
       [&] { velomark::testing::WriteFile((t.p.scratch() / "ignore").string(), ""); },
       {"src/mine.local.c", "src/new.local.c"},
       {}},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    const Result r = Velomark(t.p.root(), withState, t.env);
    EXPECT_EQ(r.status, 0) << r.err;
    expected.insert(change.taken.begin(), change.taken.end());
    for (const std::string& file : change.gone) expected.erase(file);
    EXPECT_EQ(t.Mapped(), expected);
    EXPECT_EQ(Velomark(t.p.root(), {"--no-state", "--check"}, t.env).status, 0);
  }
}

// Where git cannot answer, nothing is left out: with one line when git fails, in silence where
// the project lies in a folder that its work tree ignores as a whole.
TEST(VelomarkIgnored, WhereGitCannotAnswerNothingIsLeftOut) {
  Project p;
  p.Write(".git", "gitdir: /nowhere/.git/worktrees/proj\n");
  p.Write("gen/a.c", "__TRACE(0);\n");
  p.Write(".gitignore", "gen/\n");
  const Result r = Velomark(p.root(), {}, {"GIT_CONFIG_NOSYSTEM=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("velomark: warning: git cannot tell which files it ignores ("), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(p.Read("gen/a.c"), "__TRACE(0);\n");

  IgnoringWorkTree t;
  ASSERT_TRUE(t.ok());
  t.p.Write("build/inner/velomark-ids.json", "");
  fs::remove(t.p / "build/inner/velomark-ids.json");
  t.p.Write("build/inner/gen/g.c", "__TRACE(0);\n");
  t.p.Write("build/inner/.gitignore", "gen/\n");
  const Result inner = Velomark(t.p / "build/inner", {"--project-dir", "."}, t.env);
  EXPECT_EQ(inner.status, 0) << inner.err;
  EXPECT_EQ(inner.err, "");
  EXPECT_NE(t.p.Read("build/inner/gen/g.c"), "__TRACE(0);\n");
}

}  // namespace
}  // namespace velomark::cli
