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

// Each statement of a map, as "KIND ID FILE"; the map must be plain JSON.
// Two branches from one numbered a.c, each of which adds a file of its own and runs: "left" two
// statements of l.c, "right" one of r.c (and a __LOG), written with 0x41 on both, as two branches
// that picked the same new ID leave them.
void NumberTwoBranches(const Project& p) {
  ASSERT_TRUE(Git(p,
                  "git init -q -b main && git config user.name Tester && git config user.email tester@example.com"
                  " && git config commit.gpgsign false"));
  p.Write(".gitignore", "*.bak\n");
  p.Write("src/a.c", "__TRACE(0x40);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  ASSERT_TRUE(Git(p, "git add -A && git commit -qm base && git checkout -qb left"));
  p.Write("src/l.c", "__TRACE(0x41);\n__TRACE(0x42);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  ASSERT_TRUE(Git(p, "git add -A && git commit -qm left && git checkout -q main && git checkout -qb right"));
  p.Write("src/r.c", "__TRACE(0x41);\n__LOG(0, x);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  ASSERT_TRUE(Git(p, "git add -A && git commit -qm right"));
  ASSERT_FALSE(fs::exists(p / "src/l.c"));
  ASSERT_EQ(p.Read("src/r.c"), "__TRACE(0x41);\n__LOG(0, x);\n");
}

const std::multiset<std::string> kBothSides = {"__TRACE 64 src/a.c", "__TRACE 65 src/l.c", "__TRACE 66 src/l.c",
                                               "__TRACE 65 src/r.c", "__LOG 0 src/r.c"};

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

}  // namespace
}  // namespace velomark::cli
