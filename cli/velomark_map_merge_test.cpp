// A run after a merge that stopped on the map reads both its sides; merge-map as git's driver never
// stops on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_test.h"

namespace velomark::cli {
namespace {

// The map across git's merges. Git is real here, in a repository of the project's own: GIT_DIR is
// set on every call, so that no command can reach a repository around the scratch folder.
bool Git(const Project& p, const std::string& commands) {
  const std::string root = p.root().string();
  return Shell("cd '" + root + "' && export GIT_DIR='" + root + "/.git' GIT_WORK_TREE='" + root + "' && (" + commands +
               ") >/dev/null 2>&1");
}

// A new repository in the project, on main, with a committer.
const char kNewRepository[] =
    "git init -q -b main && git config user.name Tester && git config user.email tester@example.com"
    " && git config commit.gpgsign false";

// Each statement of a map, as "KIND ID FILE"; the map must be plain JSON.
// Two branches from one numbered a.c, each of which adds a file of its own and runs: "left" two
// statements of l.c, "right" one of r.c (and a __LOG), written with 0x41 on both, as two branches
// that picked the same new ID leave them.
void NumberTwoBranches(const Project& p) {
  ASSERT_TRUE(Git(p, kNewRepository));
  p.Write(".gitignore", "*.bak\n");
  p.Write("src/a.c", "__TRACE(0x40);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  ASSERT_TRUE(Git(p, "git add -A && git commit -qm base && git checkout -qb left"));
  p.Write("src/l.c", "__TRACE(0x41);\n__TRACE(0x42);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  ASSERT_TRUE(Git(p, "git add -A && git commit -qm left && git checkout -q main && git checkout -qb right"));
  p.Write("src/r.c", "__TRACE(0x41);\n__LOG(0x7, x);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  ASSERT_TRUE(Git(p, "git add -A && git commit -qm right"));
  ASSERT_FALSE(fs::exists(p / "src/l.c"));
  ASSERT_EQ(p.Read("src/r.c"), "__TRACE(0x41);\n__LOG(0x7, x);\n");
}

const std::multiset<std::string> kBothSides = {"__TRACE 64 src/a.c", "__TRACE 65 src/l.c", "__TRACE 66 src/l.c",
                                               "__TRACE 65 src/r.c", "__LOG 7 src/r.c"};

TEST(VelomarkMapMerge, ARunAfterAMergeThatStoppedOnTheMapReadsBothSides) {
  for (const char* style : {"merge", "diff3", "zdiff3"}) {
    Project p;
    ASSERT_NO_FATAL_FAILURE(NumberTwoBranches(p));
    EXPECT_FALSE(Git(p, std::string("git -c merge.conflictStyle=") + style + " merge -q left")) << style;
    ASSERT_NE(p.Read("velomark-ids.json").find("<<<<<<< "), std::string::npos) << style;
    ASSERT_EQ(p.Read("src/l.c"), "__TRACE(0x41);\n__TRACE(0x42);\n");
    const Result check = Velomark(p.root(), {"--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("velomark-ids.json: __TRACE 0x41 is given to both src/l.c and src/r.c; a run keeps it "
                             "with one\nvelomark-ids.json: the map has merge conflicts; a run rebuilds it from the "
                             "sources\n"),
              std::string::npos)
        << style << check.out;

    // A run over a new file alone reads the map's two sides, gives none of their IDs again and
    // writes a clean map.
    p.Write("src/c.c", "__TRACE(0);\n");
    Result r = Velomark(p.root(), {"src/c.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("it is ignored"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("velomark-ids.json had merge conflicts; it was rebuilt from the sources.\n"),
              std::string::npos)
        << r.out;
    const std::string c = p.Read("src/c.c");
    EXPECT_TRUE(MatchesIds(c, "__TRACE(@T);\n")) << style;
    const int id = std::stoi(c.substr(8), nullptr, 16);
    EXPECT_GT(id, 0x42) << style;
    std::multiset<std::string> expected = kBothSides;
    expected.insert("__TRACE " + std::to_string(id) + " src/c.c");
    EXPECT_EQ(MapStatements(p.Read("velomark-ids.json")), expected) << style;
  }
}

TEST(VelomarkMapMerge, WithTheDriverAMergeNeverStopsOnTheMap) {
  Project p;
  ASSERT_NO_FATAL_FAILURE(NumberTwoBranches(p));
  p.Write(".git/info/attributes", "velomark-ids.json merge=velomark\n");
  ASSERT_TRUE(Git(p, std::string("git config merge.velomark.driver '") + VELOMARK_COMMAND + " merge-map %O %A %B'"));
  ASSERT_TRUE(Git(p, "git merge -q --no-edit left"));
  EXPECT_TRUE(Git(p, "test -z \"$(git status --porcelain)\""));
  const std::string map = p.Read("velomark-ids.json");
  EXPECT_EQ(MapStatements(map), kBothSides);
  // 0x41's element, once for each statement; --check names both until a run settles it.
  EXPECT_NE(
      map.find("    {\"kind\": \"__TRACE\", \"id\": 65,\n      \"file\": \"src/l.c\", \"text\": \"__TRACE(0x41)\"},\n"
               "    {\"kind\": \"__TRACE\", \"id\": 65,\n      \"file\": \"src/r.c\", \"text\": \"__TRACE(0x41)\"},\n"),
      std::string::npos)
      << map;
  const Result check = Velomark(p.root(), {"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("velomark-ids.json: __TRACE 0x41 is given to both src/l.c and src/r.c; a run keeps it "
                           "with one\n"),
            std::string::npos)
      << check.out;

  // The next run settles 0x41, which both branches gave.
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  std::set<std::string> ids;
  for (const std::string& s : MapStatements(p.Read("velomark-ids.json")))
    EXPECT_TRUE(ids.insert(s.substr(0, s.rfind(' '))).second) << s << " again";
}

TEST(VelomarkMapMerge, TheDriversUsageAndAFileThatIsNoMap) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("base", "");
  p.Write("theirs", "{\"version\": 1, \"statements\": []}\n");
  p.Write("ours", "{\"version\": 1,\n \"statements\": [7]}\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"merge-map"},
                                               {"merge-map", "base", "ours"},
                                               {"merge-map", "base", "ours", "theirs", "x"},
                                               {"merge-map", "-j", "base", "ours", "theirs"}})
    ExpectRefused(p, args, args.size() > 1 ? args[1] : args[0]);
  Result help = Velomark(p.root(), {"merge-map", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\n       velomark merge-map BASE OURS THEIRS\n"), std::string::npos) << help.out;

  Result r = Velomark(p.root(), {"merge-map", "base", "ours", "theirs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "velomark: ours:2: not an ID map (expected an object for a statement)\n");
  EXPECT_EQ(p.Read("ours"), "{\"version\": 1,\n \"statements\": [7]}\n");
}

// merge-map killed while it writes git's temporary of the map leaves its own temporary beside it;
// the next run, of any kind that writes, removes it (a link of that name is left alone).
TEST(VelomarkMapMerge, AKilledDriversTemporaryGoesWithTheNextRun) {
  if (!Shell("strace -qq -o /dev/null true >/dev/null 2>&1")) GTEST_SKIP() << "strace cannot trace here";
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  const std::string map = p.Read("velomark-ids.json");
  p.Write("b.c", "__TRACE(0);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  p.Write("theirs", p.Read("velomark-ids.json"));
  fs::remove(p / "b.c");
  fs::remove(p / "b.c.bak");
  p.Write("velomark-ids.json", map);
  p.Write(".merge_file_a1B2c3", map);
  p.Write("base", map);
  const Result killed = RunIn("/usr/bin/strace", p.root(),
                              {"-f", "-qq", "-o", "/dev/null", "-e", "inject=rename,renameat,renameat2:signal=SIGKILL",
                               VELOMARK_COMMAND, "merge-map", "base", ".merge_file_a1B2c3", "theirs"},
                              {});
  EXPECT_NE(killed.status, 0);
  ASSERT_TRUE(fs::exists(p / ".merge_file_a1B2c3.tmp"));
  EXPECT_EQ(p.Read(".merge_file_a1B2c3"), map);
  fs::create_symlink(p / "a.c", p / ".merge_file_zzzzzz.tmp");
  EXPECT_EQ(Velomark(p.root(), {"--check"}).status, 0);
  EXPECT_TRUE(fs::exists(p / ".merge_file_a1B2c3.tmp")) << "--check writes nothing";
  const Result r = Velomark(p.root(), {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(p / ".merge_file_a1B2c3.tmp"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(p / ".merge_file_zzzzzz.tmp")));
}

// A map that cannot be read is passed over with one line in the command's words.
TEST(VelomarkMapMerge, AMapThatIsNoMapIsIgnoredWithOneLine) {
  Project p;
  p.Write("a.c", "__TRACE(0x40);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  std::string map = p.Read("velomark-ids.json");
  map.replace(map.find("\"id\": 64"), 8, "\"id\": \"64\"");
  p.Write("velomark-ids.json", map);
  Result r = Velomark(p.root(), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "velomark: warning: " + (p / "velomark-ids.json").string() +
                       ":8: not an ID map (expected a number for \"id\"); it is ignored\n");
  EXPECT_EQ(MapStatements(p.Read("velomark-ids.json")), std::multiset<std::string>{"__TRACE 64 a.c"});
}

// Two branches that edit one place of src/a.c and number what they added: git's merge leaves both
// sides in it, with the map merged by the driver.
void ConflictInASource(const Project& p) {
  ASSERT_TRUE(Git(p, kNewRepository));
  p.Write(".gitignore", "*.bak\nstate*\n");
  p.Write(".git/info/attributes", "velomark-ids.json merge=velomark\n");
  ASSERT_TRUE(Git(p, std::string("git config merge.velomark.driver '") + VELOMARK_COMMAND + " merge-map %O %A %B'"));
  p.Write("src/a.c", "int x;\n__TRACE(0x40);\n");
  ASSERT_EQ(Velomark(p.root(), {"--state", "state"}).status, 0);
  ASSERT_TRUE(Git(p, "git add -A && git commit -qm base && git checkout -qb left"));
  p.Write("src/a.c", "int x = 1;\nvoid l(void) { __TRACE(0); }\n__TRACE(0x40);\n");
  ASSERT_EQ(Velomark(p.root(), {"--state", "state"}).status, 0);
  ASSERT_TRUE(Git(p, "git commit -qam left && git checkout -q main"));
  p.Write("src/a.c", "int x = 2;\nvoid r(void) { __LOG(0, 2); }\n__TRACE(0x40);\n");
  ASSERT_EQ(Velomark(p.root(), {"--state", "state"}).status, 0);
  ASSERT_TRUE(Git(p, "git commit -qam right"));
  ASSERT_FALSE(Git(p, "git merge -q left"));
  ASSERT_EQ(p.Read("src/a.c").rfind("<<<<<<< HEAD\n", 0), 0u) << p.Read("src/a.c");
}

// A source that holds git's conflicts is named and left as it is, at every run until it is
// resolved, and none of its IDs is given to another statement; the rest of the project is numbered.
TEST(VelomarkMapMerge, ASourceWithConflictsIsNotNumberedUntilResolved) {
  Project p;
  ASSERT_NO_FATAL_FAILURE(ConflictInASource(p));
  const std::string conflicted = p.Read("src/a.c") + "void n(void) { __TRACE(0); }\n";
  p.Write("src/a.c", conflicted);
  p.Write("src/b.c", Repeated("__TRACE(0);\n", 62));
  const std::string said =
      "src/a.c:1: the file has merge conflict markers; it is not numbered until they are resolved.\n";
  const std::string state = p.Read("state");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--check", "--state", "state"},
                                               {"--state", "state"},
                                               {"--state", "state"},
                                               {"--check", "--state", "state"}}) {
    Result r = Velomark(p.root(), args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    EXPECT_EQ(p.Read("src/a.c"), conflicted);
    EXPECT_EQ(p.Read("state"), state) << "a state that knew the file would hide it at the next run";
  }
  // The last free ID went to b.c; the 63rd statement is one too many, as a.c's held IDs are held.
  const std::string b = p.Read("src/b.c");
  EXPECT_EQ(b.find("__TRACE(0x40)"), std::string::npos) << b;
  EXPECT_EQ(b.find("__TRACE(0);"), std::string::npos) << b;
  EXPECT_EQ(Velomark(p.root(), {"--check"}).out.find("0x40 is also held"), std::string::npos);
  p.Write("src/c.c", "__TRACE(0);\n");
  Result full = Velomark(p.root(), {});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.out.find(" __TRACE statements need an ID"), std::string::npos) << full.out;
  fs::remove(p / "src/c.c");

  // Resolved as both sides' statements.
  p.Write("src/a.c", "int x = 2;\nvoid r(void) { __LOG(0, 2); }\nvoid l(void) { __TRACE(0x" +
                         conflicted.substr(conflicted.find("void l(void) { __TRACE(0x") + 25, 2) +
                         "); }\n__TRACE(0x40);\n");
  Result r = Velomark(p.root(), {"--state", "state"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("conflict"), std::string::npos) << r.out;
  EXPECT_EQ(Velomark(p.root(), {"--check", "--state", "state"}).status, 0);
}

// merge-map says in one line what the next run must settle, and merges as ever.
TEST(VelomarkMapMerge, TheDriverWarnsOfWhatTheNextRunMustSettle) {
  Project p;
  auto map = [](const std::string& file, int traces, int first) {
    std::string text = "{\"version\": 1, \"statements\": [";
    for (int i = 0; i < traces; ++i)
      text += std::string(i ? ", " : "") + "{\"kind\": \"__TRACE\", \"id\": " + std::to_string(first + i) +
              ", \"file\": \"" + file + "\", \"line\": " + std::to_string(i + 1) + ", \"text\": \"__TRACE(" +
              std::to_string(first + i) + ")\"}";
    return text + "]}\n";
  };
  const struct {
    std::string ours, theirs, warning;
  } cases[] = {
      {map("a.c", 2, 0x40), map("b.c", 2, 0x50), ""},
      {map("a.c", 2, 0x40), map("a.c", 2, 0x40), ""},  // the same statements
      {map("a.c", 2, 0x40), map("b.c", 1, 0x41),
       "velomark: warning: the merged ID map gives __TRACE 0x41 to two statements; run velomark before the merge is "
       "committed, to give one of each a new ID\n"},
      {map("a.c", 3, 0x40), map("b.c", 2, 0x40),
       "velomark: warning: the merged ID map gives __TRACE 0x40 and 1 more IDs to two statements; run velomark "
       "before the merge is committed, to give one of each a new ID\n"},
      {map("a.c", 40, 0x40), map("b.c", 30, 0x50),
       "velomark: warning: the merged ID map holds 70 __TRACE statements and there are 64 __TRACE IDs; the next run "
       "will run out of IDs\n"},
  };
  for (const auto& c : cases) {
    p.Write("base", "");
    p.Write("ours", c.ours);
    p.Write("theirs", c.theirs);
    Result r = Velomark(p.root(), {"merge-map", "base", "ours", "theirs"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warning);
  }
}

}  // namespace
}  // namespace velomark::cli
