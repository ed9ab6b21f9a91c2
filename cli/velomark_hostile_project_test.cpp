// A clone that plants things at the command's own names, or a config that would make git run a
// program.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_test.h"
#include "records/map_format.h"

namespace velomark::cli {
namespace {

// A clone may hold anything at the names of the command's own files. None of it is followed,
// waited on or acted on outside the project: the run stops with one line before it writes.
TEST(VelomarkHostileProject, PlantedFilesAtTheCommandsOwnNamesAreRefused) {
  struct Case {
    std::string name;
    std::function<void(Project&)> plant;
    std::vector<std::string> args;
    std::string message;  // in the one line of standard error
  };
  auto journal = [](const Project& p, const std::string& source, const std::string& temp) {
    p.Write(".velomark-journal", "velomark-journal 1\n" + JournalField(source) + " " + JournalField(temp) + "\n");
  };
  const std::vector<Case> cases = {
      {"journal names a file outside",
       [&](Project& p) {
         journal(p, (p.scratch() / "outside/victim.txt").string(), (p.scratch() / "outside/mexp0001.tmp").string());
       },
       {},
       "outside/victim.txt, which is outside the project"},
      {"journal climbs out with ..",
       [&](Project& p) {
         journal(p, (p / "../outside/victim.txt").string(), (p / "../outside/mexp0001.tmp").string());
       },
       {},
       "which is not a plain path"},
      {"journal names another temporary",
       [&](Project& p) { journal(p, (p / "a.c").string(), (p / "notes.txt").string()); },
       {},
       "notes.txt, which is not a temporary copy of the command's own"},
      {"journal reaches out through a symlinked folder",
       [&](Project& p) {
         fs::create_directory_symlink(p.scratch() / "outside", p / "sub");
         journal(p, (p / "sub/victim.txt").string(), (p / "sub/mexp0001.tmp").string());
       },
       {},
       "which is reached through a link"},
      {"journal is a folder",
       [](Project& p) { fs::create_directory(p / ".velomark-journal"); },
       {},
       ".velomark-journal is not a regular file"},
      {"journal is a FIFO",
       [](Project& p) { mkfifo((p / ".velomark-journal").c_str(), 0600); },
       {"--check"},
       ".velomark-journal is not a regular file"},
      {"journal is a dangling symlink",
       [](Project& p) { fs::create_symlink(p.scratch() / "outside/made.txt", p / ".velomark-journal"); },
       {},
       ".velomark-journal is not a regular file"},
      {"map is a symlink",
       [](Project& p) { fs::create_symlink(p.scratch() / "outside/victim.txt", p / "velomark-ids.json"); },
       {},
       "velomark-ids.json is not a regular file"},
      {"map is a FIFO",
       [](Project& p) { mkfifo((p / "velomark-ids.json").c_str(), 0600); },
       {},
       "velomark-ids.json is not a regular file"},
      {"map is a folder",
       [](Project& p) { fs::create_directory(p / "velomark-ids.json"); },
       {"--check"},
       "velomark-ids.json is not a regular file"},
      {"state is a FIFO",
       [](Project& p) { mkfifo((p / "build/.velomark-state").c_str(), 0600); },
       {"-p", "build"},
       ".velomark-state is not a regular file"},
      {"added records are a symlink",
       [](Project& p) { fs::create_symlink(p.scratch() / "outside/victim.txt", p / "build/.velomark-state.added"); },
       {"-p", "build"},
       ".velomark-state.added is not a regular file"},
      {"state is a device", [](Project&) {}, {"--state", "/dev/null"}, "/dev/null is not a regular file"},
      {"the run's record is a FIFO",
       [](Project& p) { mkfifo((p / ".velomark-last-run").c_str(), 0600); },
       {},
       ".velomark-last-run is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    p.Write("a.c", "__TRACE(0);\n");
    p.Write("build/compile_commands.json", "[]");
    p.Write("../outside/victim.txt", "victim\n");
    p.Write("../outside/victim.txt.bak", "older victim\n");
    p.Write("../outside/mexp0001.tmp", "kept\n");
    c.plant(p);
    const auto outside = Snapshot(p.scratch() / "outside");
    const Result r = Velomark(p.root(), c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(p.Read("a.c"), "__TRACE(0);\n");
    EXPECT_EQ(Snapshot(p.scratch() / "outside"), outside);
    EXPECT_FALSE(fs::exists(p.scratch() / "outside/made.txt"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
  }
}

// Links planted at the temporary names beside the map and the state are removed, never written
// through.
TEST(VelomarkHostileProject, PlantedTemporariesDoNoHarm) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("build/compile_commands.json", "[]");
  p.Write("../victim.txt", "victim\n");
  fs::create_symlink(p.scratch() / "victim.txt", p / "velomark-ids.json.tmp");
  fs::create_symlink(p.scratch() / "victim.txt", p / "build/.velomark-state.tmp");
  const Result r = Velomark(p.root(), {"-p", "build"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p / "velomark-ids.json")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p / "build/.velomark-state")));
  EXPECT_EQ(ReadFile((p.scratch() / "victim.txt").string()), "victim\n");

  // A map far larger than any real one is ignored with one line, and replaced.
  const std::string map = p.Read("velomark-ids.json");
  p.Write("velomark-ids.json", std::string(9 << 20, ' ') + map);
  const Result big = Velomark(p.root(), {"-p", "build"});
  EXPECT_EQ(big.status, 0) << big.err;
  EXPECT_NE(big.err.find("is larger than 8 MiB; it is ignored"), std::string::npos) << big.err;
  EXPECT_EQ(p.Read("velomark-ids.json"), map);
}

// Planted entries of the map that name no file of the project: one whose name holds a NUL byte
// (which the system would read as the name before it), and ones that lead out of the project. None
// of them holds an ID, none is looked at on disk, and the next map holds none of them.
TEST(VelomarkHostileProject, MapEntriesThatNameNoFileOfTheProjectHoldNothing) {
  if (!Shell("strace -qq -o /dev/null true >/dev/null 2>&1")) GTEST_SKIP() << "strace cannot trace here";
  Project p;
  p.Write("src/m.c", "__TRACE(0x41);\n");
  p.Write("src/a.c", "__TRACE(0x42);\n__TRACE(0x43);\n");
  p.Write("src/other.c", "__TRACE(0);\n");
  const fs::path outside = p.Write("../outside.c", "int x;\n");
  records::IdMap map;
  map.entries = {{SK_TRACE, 0x41, std::string("src/m.c\0ghost", 13), 0, "__TRACE(0x41)"},
                 {SK_TRACE, 0x42, outside.string(), 0, "__TRACE(0x42)"},
                 {SK_TRACE, 0x43, "../outside.c", 0, "__TRACE(0x43)"}};
  p.Write("velomark-ids.json", records::IdMapText(map));
  const fs::path trace = p.scratch() / "trace.txt";
  // A run over one file: the others' entries are what the map says of them.
  const Result r =
      RunIn("/usr/bin/strace", p.root(),
            {"-f", "-qq", "-o", trace.string(), "-e", "trace=%file", VELOMARK_COMMAND, "--no-state", "src/other.c"},
            {"ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("names no file (its name holds a NUL byte); it is ignored"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(trace.string()).find("outside.c"), std::string::npos)
      << "a name outside the project was looked at";
  EXPECT_EQ(p.Read("src/m.c"), "__TRACE(0x41);\n");
  EXPECT_EQ(p.Read("src/a.c"), "__TRACE(0x42);\n__TRACE(0x43);\n");
  const std::string written = p.Read("velomark-ids.json");
  for (const char* gone : {"ghost", "outside.c", "\\u0000"}) EXPECT_EQ(written.find(gone), std::string::npos) << gone;
  const std::string other = p.Read("src/other.c");
  for (const char* taken : {"0x41", "0x42", "0x43"}) EXPECT_EQ(other.find(taken), std::string::npos) << other;
  EXPECT_EQ(Velomark(p.root(), {"--check"}).status, 0);
}

// A repository's config cannot make the command's git run a program.
TEST(VelomarkHostileProject, GitIsNeverToldToRunAProgram) {
  IgnoringWorkTree t;
  ASSERT_TRUE(t.ok());
  const fs::path ran = t.p.scratch() / "ran";
  t.p.Write("hook.sh", "#!/bin/sh\ntouch '" + ran.string() + "'\n");
  fs::permissions(t.p / "hook.sh", fs::perms::owner_all);
  ASSERT_TRUE(t.Git("config core.fsmonitor '" + (t.p / "hook.sh").string() + "'"));
  ASSERT_TRUE(t.Git("config core.pager '" + (t.p / "hook.sh").string() + "'"));
  fs::remove(ran);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--state", "build/state"}}) {
    const Result r = Velomark(t.p.root(), args, t.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.Mapped(), kNotIgnored);
  }
  EXPECT_FALSE(fs::exists(ran));
}

// A partial clone whose ignore file's blob is missing would fetch it from the remote through a
// program that the repository's config names; the command's git fetches nothing, in a run and in
// decode's look through the map's history alike.
TEST(VelomarkHostileProject, GitFetchesNothingThatTheRepositoryNames) {
  Project p;
  const fs::path origin = p.scratch() / "origin", ran = p.scratch() / "ran";
  const std::string env = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null ";
  fs::create_directories(origin / "src");
  WriteFile((origin / ".gitignore").string(), "*.bak\n");
  WriteFile((origin / "src" / "a.c").string(), "__TRACE(0x41);\n");
  ASSERT_TRUE(Shell("cd '" + origin.string() + "' && " + env + "git init -q && " + env + "git add . && " + env +
                    "git -c user.name=t -c user.email=t@t commit -qm first && cd .. && " + env + "git clone -q '" +
                    origin.string() + "' " + p.root().string()));
  const std::string inRoot = "cd '" + p.root().string() + "' && " + env + "git ";
  ASSERT_TRUE(Shell(inRoot + "config extensions.partialClone origin && " + inRoot +
                    "config remote.origin.promisor true && " + inRoot + "config remote.origin.uploadpack \"touch '" +
                    ran.string() + "'; git-upload-pack\" && " + inRoot + "update-index --skip-worktree .gitignore"));
  // The blob goes, and the file that git would otherwise read in its stead.
  ASSERT_TRUE(Shell(inRoot + "rev-parse HEAD:.gitignore > '" + (p.scratch() / "blob").string() + "'"));
  std::string blob = ReadFile((p.scratch() / "blob").string());
  blob.pop_back();
  fs::remove(p / (".git/objects/" + blob.substr(0, 2) + "/" + blob.substr(2)));
  fs::remove(p / ".gitignore");
  const std::vector<std::string> isolated = {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null"};
  const Result run = Velomark(p.root(), {"--no-state"}, isolated);
  EXPECT_FALSE(fs::exists(ran)) << "a run fetched";
  EXPECT_EQ(run.status, 0) << run.err;
  fs::remove(ran);
  // A capture naming a map that is not the work tree's sends decode through the history.
  WriteFile((p.scratch() / "capture.bin").string(), std::string("\x00\x02\x00\x00\x34\x12\x00\x00", 8));
  Velomark(p.root(), {"decode", (p.scratch() / "capture.bin").string()}, isolated);
  EXPECT_FALSE(fs::exists(ran)) << "decode fetched";
}

// Symlinks to a file are other names of it, never written through or replaced: a file is numbered
// under its own name, where the search finds it, whatever links lead to it, and one outside the
// project that links lead to is not read at all. So one run settles the project.
TEST(VelomarkHostileProject, LinksToAFileAreItsOtherNamesAndOneRunSettlesThem) {
  struct Case {
    std::string name, target;  // the target relative to the project, or to the scratch folder
    bool inside;
  };
  for (const Case& c : {Case{"two links to a file of the project", "src/real.c", true},
                        Case{"two links to a file outside", "outside/x.c", false},
                        Case{"two links to a hidden folder's file", ".hidden/x.c", true}}) {
    SCOPED_TRACE(c.name);
    Project p;
    const fs::path target = c.inside ? p.Write(c.target, "__TRACE(0);\n") : p.scratch() / c.target;
    if (!c.inside) {
      fs::create_directories(target.parent_path());
      velomark::testing::WriteFile(target.string(), "__TRACE(0);\n");
    }
    p.Write("src/b.c", "__TRACE(0);\n");
    for (const char* link : {"src/one.c", "lib/two.c"}) {
      fs::create_directories((p / link).parent_path());
      fs::create_symlink(target, p / link);
    }
    const auto targetTime = fs::last_write_time(target);
    fs::create_directories(p / "build");
    const Result r = Velomark(p.root(), {"--state", "build/state"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* link : {"src/one.c", "lib/two.c"}) {
      EXPECT_TRUE(fs::is_symlink(p / link)) << link;
      EXPECT_FALSE(fs::exists(fs::symlink_status(p / (std::string(link) + ".bak")))) << link;
    }
    std::set<std::string> mapped;
    for (const std::string& s : MapStatements(p.Read("velomark-ids.json"))) mapped.insert(s.substr(s.rfind(' ') + 1));
    if (c.target == "src/real.c") {
      EXPECT_TRUE(MatchesIds(ReadFile(target.string()), "__TRACE(@T);\n"));
      EXPECT_EQ(mapped, (std::set<std::string>{"src/b.c", "src/real.c"}));
    } else {
      EXPECT_EQ(ReadFile(target.string()), "__TRACE(0);\n");
      EXPECT_EQ(fs::last_write_time(target), targetTime);
      EXPECT_EQ(mapped, std::set<std::string>{"src/b.c"});
    }
    const Result check = Velomark(p.root(), {"--state", "build/state", "--check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(Velomark(p.root(), {"--no-state", "--check"}).status, 0);
  }
}

}  // namespace
}  // namespace velomark::cli
