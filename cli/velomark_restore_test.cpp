// --restore: files exchanged with their backups, the last run undone, exchanges cut short healed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_test.h"

namespace velomark::cli {
namespace {

// Undoing the last run is a pure undo: the map is what it was before that run, retired entries
// and the restored duplicate included, so that numbering again gives the very IDs the undone run
// gave; and a second restore redoes the run, its map too.
TEST(VelomarkRestore, UndoingTheLastRunGivesBackTheMapItHad) {
  Project p;
  p.Write("src/a.c", "__TRACE(0x41);\n__TRACE(0x42);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  p.Write("src/a.c", "__TRACE(0x41);\n");  // 0x42 retires
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  const std::string before = p.Read("velomark-ids.json");
  ASSERT_NE(before.find("\"retired\": 1"), std::string::npos) << before;
  p.Write("src/b.c", "__TRACE(0x41);\n");  // a copy, with the ID
  p.Write("src/c.c", "__TRACE(0);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  const std::string numbered = p.Read("src/b.c") + p.Read("src/c.c"), after = p.Read("velomark-ids.json");

  Result r = Velomark(p.root(), {"--restore"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.Read("src/b.c") + p.Read("src/c.c"), "__TRACE(0x41);\n__TRACE(0);\n");
  EXPECT_EQ(p.Read("velomark-ids.json"), before);
  EXPECT_EQ(Velomark(p.root(), {"--restore"}).status, 0);  // redone
  EXPECT_EQ(p.Read("src/b.c") + p.Read("src/c.c"), numbered);
  EXPECT_EQ(p.Read("velomark-ids.json"), after);
  ASSERT_EQ(Velomark(p.root(), {"--restore"}).status, 0);
  EXPECT_EQ(p.Read("velomark-ids.json"), before);
  r = Velomark(p.root(), {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.Read("src/b.c") + p.Read("src/c.c"), numbered) << "numbered again, the same IDs";
  EXPECT_EQ(p.Read("velomark-ids.json"), after);

  // A map changed since the undone run is not put back: the restore brings it up to date instead.
  ASSERT_EQ(Velomark(p.root(), {"--restore"}).status, 0);
  ASSERT_EQ(Velomark(p.root(), {"--restore"}).status, 0);
  p.Write("velomark-ids.json", after + "\n");
  ASSERT_EQ(Velomark(p.root(), {"--restore"}).status, 0);
  EXPECT_NE(p.Read("velomark-ids.json"), before);
}

TEST(VelomarkRestore, ExchangesFilesWithTheirBackupsAndBackAgain) {
  Project p;
  p.Write("src/a.c", "__TRACE(0);\n");
  p.Write("src/b.c", "__LOG(0x5, x);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  const std::string numbered = p.Read("src/a.c");
  ASSERT_TRUE(MatchesIds(numbered, "__TRACE(@T);\n"));
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(p / "src/a.c", old);

  Result r = Velomark(p.root(), {"--restore", "src/a.c", "src/b.c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.Read("src/a.c"), "__TRACE(0);\n");
  EXPECT_EQ(p.Read("src/a.c.bak"), numbered);
  EXPECT_GT(fs::last_write_time(p / "src/a.c"), old + std::chrono::minutes(30)) << "make would not rebuild it";
  EXPECT_EQ(r.err, "velomark: " + (p / "src/b.c").string() + " has no backup " + (p / "src/b.c").string() + ".bak\n");
  EXPECT_EQ(MapStatements(p.Read("velomark-ids.json")).count("__TRACE 64 src/a.c"), 0u) << "the map still names a.c";
  // The map holds what the sources hold: b.c's statement alone.
  const std::multiset<std::string> statements = MapStatements(p.Read("velomark-ids.json"));
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements.begin()->rfind("__LOG ", 0), 0u) << *statements.begin();
  EXPECT_FALSE(fs::exists(p / ".velomark-journal"));

  ASSERT_EQ(Velomark(p.root(), {"--restore", "src"}).status, 0);
  EXPECT_EQ(p.Read("src/a.c"), numbered);
  EXPECT_EQ(p.Read("src/a.c.bak"), "__TRACE(0);\n");
  EXPECT_NE(p.Read("velomark-ids.json").find("src/a.c"), std::string::npos);
}

// Without PATHs, --restore undoes the last run that rewrote files, and only what it left as it was.
TEST(VelomarkRestore, WithoutPathsUndoesTheLastRunOnly) {
  Project p;
  const Result none = Velomark(p.root(), {"--restore"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "velomark: no run has rewritten a file here yet; name the files to restore\n");

  p.Write("old.c", "__TRACE(0);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  const std::string oldNumbered = p.Read("old.c");
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("b.c", "__LOG(0x100, x);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  const std::string a = p.Read("a.c");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0) << "a run that rewrites nothing is no run to undo";
  p.Write("b.c", p.Read("b.c") + "int edited;\n");
  const std::string b = p.Read("b.c");

  const Result r = Velomark(p.root(), {"--restore"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "velomark: b.c changed since the last run; it is left as it is\n");
  EXPECT_EQ(p.Read("a.c"), "__TRACE(0);\n");
  EXPECT_EQ(p.Read("a.c.bak"), a);
  EXPECT_EQ(p.Read("b.c"), b);
  EXPECT_EQ(p.Read("old.c"), oldNumbered) << "a file of an earlier run was restored";
  const std::multiset<std::string> statements = MapStatements(p.Read("velomark-ids.json"));
  EXPECT_EQ(statements.size(), 2u);
  EXPECT_EQ(std::count_if(statements.begin(), statements.end(),
                          [](const std::string& s) { return s.rfind("__TRACE ", 0) == 0; }),
            1);

  // A second --restore undoes the first.
  ASSERT_EQ(Velomark(p.root(), {"--restore"}).status, 0);
  EXPECT_EQ(p.Read("a.c"), a);
  EXPECT_EQ(p.Read("a.c.bak"), "__TRACE(0);\n");
}

// A backup that the user made is kept under a name of its own; one that a run made is replaced.
TEST(VelomarkRestore, ABackupThatNoRunMadeIsKept) {
  Project p;
  p.Write("list.c", "__TRACE(0);\n");
  p.Write("list.c.bak", "my own copy\n");
  const Result first = Velomark(p.root(), {});
  EXPECT_EQ(first.status, 0) << first.err;
  const std::string bak = (p / "list.c.bak").string();
  EXPECT_EQ(first.err, "velomark: warning: " + bak + " was not made by velomark; it is kept as " + bak + ".1\n");
  EXPECT_EQ(p.Read("list.c.bak.1"), "my own copy\n");
  EXPECT_EQ(p.Read("list.c.bak"), "__TRACE(0);\n");

  p.Write("list.c", p.Read("list.c") + "void f(void) { __TRACE(0); }\n");
  const Result second = Velomark(p.root(), {});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(p.Read("list.c.bak.1"), "my own copy\n");
  EXPECT_FALSE(fs::exists(p / "list.c.bak.2"));
}

TEST(VelomarkRestore, AnExchangeCutShortIsHealed) {
  for (bool afterSecondMove : {false, true}) {
    Project p;
    const std::string temp = (p / "mexp0001.tmp").string();
    if (afterSecondMove) {
      p.Write("a.c.bak", "new\n");
      p.Write("mexp0001.tmp", "old\n");
    } else {
      p.Write("a.c", "new\n");
      p.Write("mexp0001.tmp", "old\n");
    }
    p.Write(".velomark-journal",
            "velomark-journal 1\nS " + JournalField((p / "a.c").string()) + " " + JournalField(temp) + "\n");
    ASSERT_EQ(Velomark(p.root(), {"--no-map"}).status, 0);
    EXPECT_EQ(p.Read(afterSecondMove ? "a.c" : "a.c.bak"), "old\n");
    EXPECT_EQ(p.Read(afterSecondMove ? "a.c.bak" : "a.c"), "new\n");
    EXPECT_FALSE(fs::exists(temp));
  }
}

// A file, its backup or its folder that the disk fails to look up is neither changed nor without a
// backup: the restore names it and exchanges nothing, whether it undoes the last run or is given
// the file. The faults are injected into the real system calls on that one path.
TEST(VelomarkRestore, AFileThatTheDiskFailsToLookUpEndsTheRestoreBeforeAnyExchange) {
  if (!Shell("strace -qq -o /dev/null true >/dev/null 2>&1")) GTEST_SKIP() << "strace cannot trace here";
  for (const std::string target : {"src/a.c", "src/a.c.bak", "src"}) {
    for (const std::vector<std::string>& paths : {std::vector<std::string>{}, std::vector<std::string>{"src/a.c"}}) {
      SCOPED_TRACE(target + (paths.empty() ? " undoing the last run" : " named"));
      Project p;
      p.Write("src/a.c", "__TRACE(0);\n");
      p.Write("src/b.c", "__TRACE(0);\n");
      ASSERT_EQ(Velomark(p.root(), {}).status, 0);
      const std::map<std::string, std::string> before = Texts(p.root());
      std::vector<std::string> args = {"-f",
                                       "-qq",
                                       "-o",
                                       "/dev/null",
                                       "-P",
                                       (p / target).string(),
                                       "-e",
                                       "inject=%%stat:error=EIO",
                                       VELOMARK_COMMAND,
                                       "--restore"};
      args.insert(args.end(), paths.begin(), paths.end());
      const Result r = RunIn("/usr/bin/strace", p.root(), args, {"ASAN_OPTIONS=detect_leaks=0"});
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(target), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
      EXPECT_EQ(Texts(p.root()), before);
      EXPECT_FALSE(fs::exists(p / ".velomark-journal"));
    }
  }
}

}  // namespace
}  // namespace velomark::cli
