// What git ignores is left out of the run and the map.
#include <sys/stat.h>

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

// A FIFO among the files that git reads its rules from would hold git, and the run, for good: it
// is refused before git is asked, or while git is asked beside the walk, with one line naming it.
// Where the command cannot know the file (the user's excludes file, without a state to note it),
// git's time runs out instead.
TEST(VelomarkIgnored, AFifoAmongTheRulesEndsTheRunAndGitNeverHangs) {
  struct Case {
    std::string fifo;  // in the scratch folder where it begins with "../"
    std::string mode;  // "none", "new" (a state to make) or "kept" (a state a clean run made)
    bool timesOut;
  };
  std::vector<Case> cases;
  for (const char* mode : {"none", "new", "kept"})
    for (const char* fifo : {".gitignore", ".git/info/exclude", "lib/.gitignore", "../ignore"})
      cases.push_back({fifo, mode, std::string(fifo) == "../ignore" && std::string(mode) == "none"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifo + " " + c.mode);
    IgnoringWorkTree t;
    ASSERT_TRUE(t.ok());
    const std::vector<std::string> args =
        c.mode == "none" ? std::vector<std::string>{"--no-state"} : std::vector<std::string>{"--state", "build/state"};
    if (c.mode == "kept") {
      ASSERT_EQ(Velomark(t.p.root(), args, t.env).status, 0);
      t.p.Write("src/a.c", "__TRACE(0);\n");
      fs::remove(t.p / "velomark-ids.json");
    }
    const fs::path fifo = c.fifo.rfind("../", 0) == 0 ? t.p.scratch() / c.fifo.substr(3) : t.p / c.fifo;
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A short time only where it is to run out: git may be slow on a loaded machine.
    std::vector<std::string> env = t.env;
    if (c.timesOut) env.push_back("VELOMARK_GIT_TIMEOUT=1");
    const Result r = Velomark(t.p.root(), args, env);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string said =
        c.timesOut
            ? "velomark: git ls-files did not answer within 1 second and was stopped; "
              "VELOMARK_GIT_TIMEOUT sets how long it may take\n"
            : "velomark: " + fifo.string() +
                  " is not a regular file, and git, which reads ignore rules there, would wait on it; remove it\n";
    EXPECT_EQ(r.err, said);
    EXPECT_EQ(t.p.Read("src/a.c"), "__TRACE(0);\n");
    EXPECT_FALSE(fs::exists(t.p / "velomark-ids.json"));
  }
}

// Every call of git is bounded in time, whatever it waits on: here its user's config.
TEST(VelomarkIgnored, GitThatDoesNotAnswerInTimeIsStoppedAndEndsTheRun) {
  IgnoringWorkTree t;
  ASSERT_TRUE(t.ok());
  const fs::path config = t.p.scratch() / "fifo-config";
  ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-state"}, std::vector<std::string>{"--state", "build/state"}}) {
    SCOPED_TRACE(args[0]);
    const Result r = Velomark(
        t.p.root(), args, {"GIT_CONFIG_GLOBAL=" + config.string(), "GIT_CONFIG_NOSYSTEM=1", "VELOMARK_GIT_TIMEOUT=1"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(" did not answer within 1 second and was stopped"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(t.p.Read("src/a.c"), "__TRACE(0);\n");
    EXPECT_FALSE(fs::exists(t.p / "velomark-ids.json"));
  }
}

}  // namespace
}  // namespace velomark::cli
