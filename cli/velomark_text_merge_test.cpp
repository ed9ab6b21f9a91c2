// The map across git's own text merge, with no driver, as a forge's merge button makes it: two
// numbered branches that give different IDs merge into the map a run writes, in either direction.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_test.h"

namespace velomark::cli {
namespace {

// git in the project's own repository, with GIT_DIR set on every call so that nothing reaches a
// repository around the scratch folder; standard output is kept for the test.
Result Git(const Project& p, const std::string& commands) {
  const std::string root = p.root().string();
  return RunIn("/bin/sh", p.root(),
               {"-c", "export GIT_DIR='" + root + "/.git' GIT_WORK_TREE='" + root + "' && " + commands + " 2>&1"}, {});
}

void Commit(const Project& p, const std::string& message) {
  ASSERT_EQ(Velomark(p.root(), {}).status, 0) << message;
  const Result r = Git(p, "git add -A && git commit -qm '" + message + "'");
  ASSERT_EQ(r.status, 0) << r.out;
}

std::string Function(const std::string& name, const std::string& body) {
  return "void " + name + "(void)\n{\n  int x = 0;\n" + body + "  x++;\n  (void)x;\n}\n\n";
}

// A numbered base on main: a.c with three functions far enough apart for git to merge edits to
// two of them, and b.c, which each branch edits; then "left" and "right" from it.
void Base(const Project& p) {
  const Result init = Git(p,
                          "git init -q -b main && git config user.name Tester && git config user.email t@example.com"
                          " && git config commit.gpgsign false");
  ASSERT_EQ(init.status, 0) << init.out;
  p.Write(".gitignore", "*.bak\n.velomark-*\n");
  // Its IDs are written out, so that those the branches write are free whatever the hash picks.
  p.Write("src/a.c", Function("first", "  __TRACE(0x60);\n") + Function("second", "") + Function("third", ""));
  p.Write(
      "src/b.c",
      "void b(void) { __TRACE(0x61); }\nvoid gone(void)\n{\n  __TRACE(0x62);\n  int a = 1;\n  __LOG(0x10, a);\n}\n");
  ASSERT_NO_FATAL_FAILURE(Commit(p, "base"));
}

// The IDs that a text's statements hold, as "__TRACE(0x41" and "__LOG(0x2".
std::multiset<std::string> Ids(const std::string& text) {
  std::multiset<std::string> ids;
  for (const std::string keyword : {"__TRACE(", "__LOG("})
    for (std::size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + 1))
      ids.insert(text.substr(at, text.find_first_of(",)", at) - at));
  return ids;
}

// Removes the line of `text` that holds `what`.
std::string WithoutLineOf(std::string text, const std::string& what) {
  const std::size_t at = text.rfind('\n', text.find(what)) + 1;
  return text.erase(at, text.find('\n', at) + 1 - at);
}

// Two branches that add statements to different functions of one file and to files of their own,
// and each delete one statement of b.c (retiring its ID), merge with no driver into a map that
// --check accepts without a run; the other direction gives the same sources and map.
TEST(VelomarkTextMerge, BranchesThatGiveDifferentIdsMergeAsTheRunsMap) {
  std::vector<std::string> merged;
  for (bool leftIntoRight : {false, true}) {
    Project p;
    ASSERT_NO_FATAL_FAILURE(Base(p));
    const std::string a = p.Read("src/a.c");
    const std::size_t second = a.find("void second"), third = a.find("void third");
    ASSERT_EQ(Git(p, "git checkout -qb left").status, 0);
    std::string left = a;
    left.insert(left.find("  x++;", second), "  __TRACE(0);\n  __LOG(0x100, x);\n");
    p.Write("src/a.c", left);
    p.Write("src/l.c", Function("l", "  __TRACE(0);\n"));
    const std::string b = p.Read("src/b.c");
    p.Write("src/b.c", WithoutLineOf(b, "  __TRACE("));
    ASSERT_NO_FATAL_FAILURE(Commit(p, "left"));
    const std::string leftA = p.Read("src/a.c"), leftL = p.Read("src/l.c");

    ASSERT_EQ(Git(p, "git checkout -q main && git checkout -qb right").status, 0);
    std::string right = a;
    right.insert(right.find("  x++;", third), "  __TRACE(0);\n");
    p.Write("src/a.c", right);
    p.Write("src/r.c", Function("r", "  __TRACE(0);\n  __LOG(0x100, y);\n"));
    p.Write("src/b.c", WithoutLineOf(b, "  __LOG("));
    ASSERT_NO_FATAL_FAILURE(Commit(p, "right"));
    const std::string rightA = p.Read("src/a.c"), rightR = p.Read("src/r.c");
    // The fixture's point: the branches gave different IDs.
    std::multiset<std::string> given = Ids(leftA + leftL + rightA + rightR);
    for (const std::string& id : Ids(a)) given.erase(given.find(id));
    ASSERT_EQ(std::set<std::string>(given.begin(), given.end()).size(), given.size())
        << leftA << rightA << leftL << rightR;

    ASSERT_EQ(Git(p, leftIntoRight ? "git checkout -q right" : "git checkout -q left").status, 0);
    const Result merge = Git(p, std::string("git merge --no-edit -q ") + (leftIntoRight ? "left" : "right"));
    ASSERT_EQ(merge.status, 0) << merge.out << p.Read("velomark-ids.json");
    const Result check = Velomark(p.root(), {"--check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("velomark-ids.json:"), std::string::npos) << check.out;
    // b.c's two statements went, one on each branch: both are retired, and in the same place.
    const std::string map = p.Read("velomark-ids.json");
    EXPECT_EQ(MapElements(nlohmann::json::parse(map), true).size(), 2u) << map;
    EXPECT_NE(map.find("\"retired\": 1, \"file\": \"src/b.c\", \"text\": \"__TRACE("), std::string::npos) << map;
    EXPECT_NE(map.find("\"retired\": 1, \"file\": \"src/b.c\", \"text\": \"__LOG("), std::string::npos) << map;
    merged.push_back(map + p.Read("src/a.c") + p.Read("src/b.c"));
  }
  EXPECT_EQ(merged[0], merged[1]);
}

// The base, then "left" with src/l.c and "right" (checked out) with src/r.c, each numbered.
void FilesOnTwoBranches(const Project& p, const std::string& left, const std::string& right) {
  ASSERT_NO_FATAL_FAILURE(Base(p));
  ASSERT_EQ(Git(p, "git checkout -qb left").status, 0);
  p.Write("src/l.c", left);
  ASSERT_NO_FATAL_FAILURE(Commit(p, "left"));
  ASSERT_EQ(Git(p, "git checkout -q main && git checkout -qb right").status, 0);
  p.Write("src/r.c", right);
  ASSERT_NO_FATAL_FAILURE(Commit(p, "right"));
}

// IDs next to each other, given on alternate branches, and the last ID of all: the changed lines
// are apart by one unchanged line each, which is enough for git.
TEST(VelomarkTextMerge, NeighbouringIdsMergeToo) {
  Project p;
  ASSERT_NO_FATAL_FAILURE(FilesOnTwoBranches(p, "void l(void) { __TRACE(0x45); __LOG(0x7f, x); }\n",
                                             "void r(void) { __TRACE(0x44); __TRACE(0x46); __LOG(0x7e, y); }\n"));
  const Result merge = Git(p, "git merge --no-edit -q left");
  ASSERT_EQ(merge.status, 0) << merge.out << p.Read("velomark-ids.json");
  const Result check = Velomark(p.root(), {"--check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(p.Read("src/l.c"), "void l(void) { __TRACE(0x45); __LOG(0x7f, x); }\n");
}

// When both branches give one ID, git's merge stops on the map (its sources merge cleanly), and
// --check names both statements rather than passing.
TEST(VelomarkTextMerge, BranchesThatGiveOneIdConflictAndTheCheckNamesBoth) {
  Project p;
  ASSERT_NO_FATAL_FAILURE(
      FilesOnTwoBranches(p, "void l(void) { __TRACE(0x7f); }\n", "void r(void) { __TRACE(0x7f); }\n"));
  const Result merge = Git(p, "git merge --no-edit -q left");
  EXPECT_NE(merge.status, 0);
  EXPECT_EQ(Git(p, "git diff --name-only --diff-filter=U").out, "velomark-ids.json\n");
  const Result check = Velomark(p.root(), {"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("velomark-ids.json: __TRACE 0x7f is given to both src/l.c and src/r.c; a run keeps it "
                           "with one\n"),
            std::string::npos)
      << check.out;
}

// An edit that moves every statement of a file keeps the map as it is: --check passes, and a run
// writes nothing.
TEST(VelomarkTextMerge, ALineAddedAtTheTopIsNoDifference) {
  Project p;
  ASSERT_NO_FATAL_FAILURE(Base(p));
  const std::string map = p.Read("velomark-ids.json");
  p.Write("src/a.c", "/* A comment line at the top. */\n" + p.Read("src/a.c"));
  const Result check = Velomark(p.root(), {"--check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out.find("velomark-ids.json:"), std::string::npos) << check.out;
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  EXPECT_EQ(p.Read("velomark-ids.json"), map);
}

}  // namespace
}  // namespace velomark::cli
