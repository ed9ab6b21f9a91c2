// Who keeps an ID that two branches gave, after a merge in either direction: the statement the
// main line holds, then the one whose entry was committed first; and __LOG's placeholder 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_test.h"

namespace velomark::cli {
namespace {

// A team's repository with real git, its config the test's own: every clone has the map's merge
// driver as the README configures it, and each commit is made at a time the test gives.
class TeamRepository {
 public:
  TeamRepository() {
    const std::string config = (p.scratch() / "gitconfig").string();
    velomark::testing::WriteFile(config, std::string("[user]\n\tname = Team\n\temail = team@example.com\n") +
                                             "[commit]\n\tgpgsign = false\n[merge \"velomark\"]\n\tdriver = " +
                                             VELOMARK_COMMAND + " merge-map %O %A %B\n");
    env = {"GIT_CONFIG_GLOBAL=" + config, "GIT_CONFIG_NOSYSTEM=1"};
    p.Write(".gitignore", "*.bak\n.velomark-last-run\n");
    p.Write(".gitattributes", "velomark-ids.json merge=velomark\n");
    p.Write("src/a.c", "void a(void) { __TRACE(0x40); }\n");
    ok_ = Git(p.root(), "init -q -b main") && Number(p.root()) && Commit(p.root(), "base", 1000);
  }
  bool ok() const { return ok_; }

  // git in `dir`, committing at `when` (seconds since 1970) where it commits.
  bool Git(const fs::path& dir, const std::string& args, long when = 1000) const {
    const std::string date = "@" + std::to_string(when) + " +0000";
    std::string command = "cd '" + dir.string() + "' && env";
    for (const std::string& e : env) command += " '" + e + "'";
    command += " GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date + "' git " + args + " >/dev/null 2>&1";
    return Shell(command);
  }
  bool Commit(const fs::path& dir, const std::string& message, long when) const {
    return Git(dir, "add -A") && Git(dir, "commit -q -m '" + message + "'", when);
  }
  Result Run(const fs::path& dir) const { return Velomark(dir, {}, env); }
  bool Number(const fs::path& dir) const { return Run(dir).status == 0; }

  // A branch from main that adds `file` with a statement holding 0x41, numbered and committed at `when`.
  bool Branch(const std::string& name, const std::string& file, long when) const {
    p.Write(file, "void f(void) { __TRACE(0x41); }\n");
    return Git(p.root(), "checkout -q -b " + name + " main") && Number(p.root()) &&
           Commit(p.root(), "add " + file, when) && Git(p.root(), "checkout -q main");
  }
  fs::path Clone(const std::string& name) const {
    const fs::path dir = p.scratch() / name;
    return Git(p.scratch(), "clone -q '" + p.root().string() + "' '" + dir.string() + "'") ? dir : fs::path();
  }
  // A clone with `branch` checked out and `other` merged into it, committed at 5000 unless `commit`
  // is false (the merge then waits, as a pre-merge-commit hook sees it).
  fs::path Merged(const std::string& name, const std::string& branch, const std::string& other,
                  bool commit = true) const {
    const fs::path dir = Clone(name);
    if (dir.empty() || !Git(dir, "checkout -q " + branch) ||
        !Git(dir, std::string("merge -q ") + (commit ? "--no-edit" : "--no-commit") + " origin/" + other, 5000))
      return fs::path();
    return dir;
  }

  Project p;
  std::vector<std::string> env;

 private:
  bool ok_ = false;
};

// Runs the command in each of `dirs`, merged clones: in each, `keeper` keeps 0x41 and the other
// that held it says `moved`, and all leave the same sources and map.
void ExpectSettledAlike(const TeamRepository& team, const std::vector<fs::path>& dirs, const std::string& keeper,
                        const std::string& moved) {
  std::vector<std::string> trees;
  for (const fs::path& dir : dirs) {
    SCOPED_TRACE(dir.filename().string());
    ASSERT_FALSE(dir.empty());
    Result r = team.Run(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile((dir / keeper).string()), "void f(void) { __TRACE(0x41); }\n");
    EXPECT_TRUE(ContainsIds(r.out, moved)) << r.out;
    std::string tree;
    for (const char* file : {"src/a.c", "src/b.c", "src/c.c", "src/feature.c", "src/main.c", "velomark-ids.json"})
      if (fs::exists(dir / file)) tree += std::string(file) + ":\n" + ReadFile((dir / file).string());
    trees.push_back(tree);
    EXPECT_EQ(trees.front(), tree);
  }
}

// Two branches each add a file holding 0x41; the one committed first is c.c, the second by path.
// Merged in either direction, committed or still waiting, every clone's run gives the same tree
// and map, and c.c keeps 0x41.
TEST(VelomarkSettle, AMergeSettlesTheSameInEitherDirection) {
  TeamRepository team;
  ASSERT_TRUE(team.ok());
  ASSERT_TRUE(team.Branch("x", "src/b.c", 3000));
  ASSERT_TRUE(team.Branch("y", "src/c.c", 2000));
  ExpectSettledAlike(
      team, {team.Merged("xy", "x", "y"), team.Merged("yx", "y", "x"), team.Merged("waiting", "x", "y", false)},
      "src/c.c",
      "src/b.c:1: __TRACE 0x41 is also held by src/c.c:1, whose entry was committed first; this one gets @T.\n");
}

// main holds a statement with 0x41 that it took after a feature branch had given 0x41 to one of
// its own (which comes first by path, too). Merging main into the feature branch, or the feature
// into main, leaves main's statement with its ID, and the feature's moves, saying why: also where
// main is the merge itself (the repository's own main, with no origin), as CI sees it after.
TEST(VelomarkSettle, TheMainLinesStatementKeepsItsId) {
  TeamRepository team;
  ASSERT_TRUE(team.ok());
  ASSERT_TRUE(team.Branch("feature", "src/feature.c", 2000));
  team.p.Write("src/main.c", "void f(void) { __TRACE(0x41); }\n");
  ASSERT_TRUE(team.Number(team.p.root()) && team.Commit(team.p.root(), "on main", 3000));
  const std::vector<fs::path> dirs = {team.Merged("into-feature", "feature", "main"),
                                      team.Merged("into-main", "main", "feature"), team.p.root()};
  ASSERT_TRUE(team.Git(team.p.root(), "merge -q --no-edit feature", 5000));
  ExpectSettledAlike(team, dirs, "src/main.c",
                     "src/feature.c:1: __TRACE 0x41 is held on the main line by src/main.c:1; this one gets @T.\n");
}

// velomark.mainline names the main line where it is not main: here the clone's origin/trunk,
// while main still stands at the base. Without the setting the feature's statement, committed
// first, keeps 0x41; a setting that names no commit is said once, and then the same holds.
TEST(VelomarkSettle, TheMainLineThatTheConfigNamesDecides) {
  TeamRepository team;
  ASSERT_TRUE(team.ok());
  ASSERT_TRUE(team.Branch("feature", "src/feature.c", 2000));
  ASSERT_TRUE(team.Branch("trunk", "src/main.c", 3000));
  struct Case {
    const char* setting;
    const char* keeper;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"", "src/feature.c", ""},
      {"origin/trunk", "src/main.c", ""},
      {"nowhere", "src/feature.c",
       "velomark: warning: velomark.mainline names nowhere, which is no commit here; the main line does not decide "
       "who keeps an ID\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.setting);
    const fs::path dir = team.Merged(std::string("set-") + k.setting, "feature", "trunk");
    ASSERT_FALSE(dir.empty());
    if (*k.setting) {
      ASSERT_TRUE(team.Git(dir, std::string("config velomark.mainline ") + k.setting));
    }
    Result r = team.Run(dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, k.warning);
    EXPECT_EQ(ReadFile((dir / k.keeper).string()), "void f(void) { __TRACE(0x41); }\n") << r.out;
  }
}

// __LOG(0, ...) statements that no map names hold the placeholder: the first run numbers them all,
// none told that another holds 0.
TEST(VelomarkSettle, LogsHoldingZeroArePlaceholders) {
  Project p;
  p.Write("src/a.c", "void a(int v) { __LOG(0, v); __LOG(0, v + 1); }\n");
  p.Write("src/b.c", "void b(int v) { __LOG(0, v); }\n");
  Result r = Velomark(p.root(), {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("is also held by"), std::string::npos) << r.out;
  EXPECT_TRUE(MatchesIds(p.Read("src/a.c"), "void a(int v) { __LOG(@L, v); __LOG(@L, v + 1); }\n"))
      << p.Read("src/a.c");
  EXPECT_TRUE(MatchesIds(p.Read("src/b.c"), "void b(int v) { __LOG(@L, v); }\n")) << p.Read("src/b.c");
  EXPECT_NE(r.out.find("Numbered 3 statements in 2 files; 0 statements unchanged."), std::string::npos) << r.out;
  for (const std::string& s : MapStatements(p.Read("velomark-ids.json"))) EXPECT_NE(s.rfind("__LOG 0 ", 0), 0u) << s;
}

}  // namespace
}  // namespace velomark::cli
