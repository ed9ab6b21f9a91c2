// The command's own numbering, as a pre-build step on real projects.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_test.h"
#include "records/map_format.h"
#include "records/map_lines.h"
#include "testing/example_result.h"

namespace velomark::cli {
namespace {

// git mv before the database is made again: the object of the old name is all that the database
// knows, and its IDs are now the renamed file's.
TEST(VelomarkOwnNumbering, ARenamedFileKeepsItsIds) {
  Project p;
  p.Write("include/quillwatchsupport.h",
          "#define __TRACE(id) __asm__ volatile(\".globl __TRACE_%c0\\n__TRACE_%c0:\" :: \"i\"(id))\n");
  p.Write("queue.c", "#include \"quillwatchsupport.h\"\nvoid f(void) { __TRACE(0); __TRACE(0); }\n");
  p.Write("list.c", "#include \"quillwatchsupport.h\"\nvoid g(void) { __TRACE(0); }\n");
  const std::string root = p.root().string();
  p.Write("build/compile_commands.json",
          "[{\"directory\": \"" + root +
              "\", \"file\": \"queue.c\", \"output\": \"build/queue.o\", \"command\": \"cc\"},"
              " {\"directory\": \"" +
              root + "\", \"file\": \"list.c\", \"output\": \"build/list.o\", \"command\": \"cc\"}]");
  ASSERT_EQ(Velomark(p.root(), {"-p", "build"}).status, 0);
  Compile(p, "queue.c", "build/queue.o");
  Compile(p, "list.c", "build/list.o");
  ASSERT_TRUE(Shell("cd '" + root +
                    "' && git init -q . && git add queue.c list.c && git -c user.name=t -c user.email=t@t "
                    "commit -qm one && git mv queue.c kqueue.c"));
  const std::string numbered = p.Read("kqueue.c");
  const Result r = Velomark(p.root(), {"-p", "build"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("is also held by"), std::string::npos) << r.out;
  EXPECT_EQ(p.Read("kqueue.c"), numbered);
  EXPECT_NE(p.Read("velomark-ids.json").find("\"kqueue.c\""), std::string::npos);
}

TEST(VelomarkOwnNumbering, TheExampleSettlesAndMakeHasNothingToRebuild) {
  velomark::testing::TempDir scratch;
  const fs::path example = scratch.path() / "example";
  fs::copy(VELOMARK_EXAMPLE_DIR, example, fs::copy_options::recursive);
  // The build alone: the test runs velomark itself, as the Makefile's default goal would.
  const std::string make = "make -s -C '" + example.string() + "' all >/dev/null 2>&1";
  ASSERT_TRUE(Shell("make -s -C '" + example.string() + "' compdb >/dev/null"));
  Result first = Velomark(example, {"-p", "build"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_TRUE(Shell(make));
  // The state file in the build folder notes the database that make has just written again.
  auto numbered = Snapshot(example);
  numbered.erase("build/.velomark-state");
  std::optional<FileState> state;
  for (int run = 0; run < 2; ++run) {
    Result again = Velomark(example, {"-p", "build"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("Numbered 0 statements in 0 files;"), std::string::npos) << again.out;
    EXPECT_EQ(again.err, "");
    auto now = Snapshot(example);
    if (state) {
      EXPECT_EQ(now["build/.velomark-state"], *state) << "a run without edits wrote the state";
    }
    state = now["build/.velomark-state"];
    now.erase("build/.velomark-state");
    EXPECT_EQ(now, numbered) << "a run without edits changed a file";
  }
  EXPECT_TRUE(Shell("make -q -C '" + example.string() + "' all >/dev/null 2>&1")) << "make has something to rebuild";

  // An edit: a new statement in one source gets a free ID and nothing else moves.
  const fs::path main = example / "src/main.c";
  std::string text = ReadFile(main.string());
  velomark::testing::WriteFile(main.string(), text + "void extra(void) { __TRACE(0); }\n");
  Result edit = Velomark(example, {"-p", "build"});
  EXPECT_EQ(edit.status, 0) << edit.err;
  EXPECT_NE(edit.out.find("Numbered 1 statement in 1 file;"), std::string::npos) << edit.out;
  auto after = Snapshot(example);
  for (const auto& [name, state] : numbered) {
    if (name == "src/main.c" || name == "src/main.c.bak" || name == "velomark-ids.json" ||
        name == "build/.velomark-state" || name == ".velomark-last-run")
      continue;
    EXPECT_EQ(after[name], state) << name << " changed";
  }
  EXPECT_EQ(after["src/main.c"].text.substr(0, text.size()), text);
  // From a subfolder the project is found by its map, and the same run changes nothing.
  Result sub = Velomark(example / "src", {"-p", "../build"});
  EXPECT_EQ(sub.status, 0) << sub.err;
  EXPECT_NE(sub.out.find("Numbered 0 statements in 0 files;"), std::string::npos) << sub.out;
}

// The result that velomark.exe is held against too; scripts/expected-example.sh writes it anew.
TEST(VelomarkOwnNumbering, TheExampleGivesTheExpectedResult) {
  velomark::testing::TempDir scratch;
  const fs::path example = scratch.path() / "example";
  testing::CopyExample(example);
  Result r = Velomark(example, {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(testing::DifferencesFromExpected(example), std::vector<std::string>{})
      << "after a change to the example, run scripts/expected-example.sh";
}

// The header names the map's fingerprint, as a decoder computes it from the map and the sources,
// and is written only when that changes; --check --image refuses an image built before a
// statement went, whose captures would not decode.
TEST(VelomarkOwnNumbering, TheFirmwareNamesItsMapAndAnOlderImageIsRefused) {
  velomark::testing::TempDir scratch;
  const fs::path example = scratch.path() / "example";
  testing::CopyExample(example);
  const std::vector<std::string> header = {"--id-header", "build/velomark_map.h"};
  ASSERT_EQ(Velomark(example, header).status, 0);
  const fs::path file = example / "build/velomark_map.h";
  auto fingerprint = [&] {
    records::IdMap map = records::ParseIdMap(ReadFile((example / "velomark-ids.json").string()), "map");
    records::LocateLines(map.entries, records::ProjectSources(example));
    return records::FingerprintText(records::MapFingerprint(map.entries));
  };
  EXPECT_NE(ReadFile(file.string()).find("\n#define VELOMARK_MAP_FINGERPRINT " + fingerprint() + "u\n"),
            std::string::npos);
  struct stat before {};
  stat(file.c_str(), &before);
  ASSERT_EQ(Velomark(example, header).status, 0);
  struct stat after {};
  stat(file.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino) << "a run that changes nothing wrote the header";
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  // A run that does not scan a file finds the lines of its statements in it: the same fingerprint.
  ASSERT_EQ(Velomark(example, {"--id-header", "build/velomark_map.h", "--exclude", "power.c"}).status, 0);
  stat(file.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino) << ReadFile(file.string());

  ASSERT_TRUE(Shell("make -s -C '" + example.string() + "' all >/dev/null"));
  fs::copy_file(example / "build/firmware.elf", example / "old.elf");
  Result r = Velomark(example, {"--check", "--image", "build/firmware.elf", "--image", "build/obj/power.c.o"});
  EXPECT_EQ(r.status, 0) << r.out;

  // A statement goes: the image built before holds its ID, which the map now gives to none.
  const std::string power = ReadFile((example / "src/power.c").string());
  const std::size_t at = power.find("__TRACE(0x"), end = power.find(';', at);
  const std::string id = power.substr(at + 8, end - at - 9);
  const std::string old = fingerprint();
  WriteFile((example / "src/power.c").string(), power.substr(0, at) + power.substr(end + 1));
  ASSERT_EQ(Velomark(example, header).status, 0);
  EXPECT_NE(fingerprint(), old);
  EXPECT_NE(ReadFile(file.string()).find(fingerprint()), std::string::npos);
  r = Velomark(example, {"--check", "--image", "old.elf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.out.find("old.elf holds __TRACE " + id + ", which no statement holds: is the image older than the sources?\n"),
      std::string::npos)
      << r.out;

  WriteFile(file.string(), "#define VELOMARK_MAP_FINGERPRINT 0x0u\n");
  r = Velomark(example, {"--check", "--id-header", "build/velomark_map.h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("build/velomark_map.h: not the fingerprint of the map a run writes\n"), std::string::npos)
      << r.out;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--check", "--image", "missing.elf"},
                                               {"--image", "old.elf"},
                                               {"--no-map", "--id-header", "h.h"}})
    EXPECT_EQ(Velomark(example, args).status, 2) << args.back();
}

// Names beyond ASCII: the result that velomark.exe is held against for them.
TEST(VelomarkOwnNumbering, UnicodeNamesGiveTheExpectedResult) {
  velomark::testing::TempDir scratch;
  const fs::path project = scratch.path() / "names";
  testing::CopyProject(testing::UnicodeNames(), project);
  Result r = Velomark(project, {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(testing::DifferencesFromExpected(testing::UnicodeNames(), project), std::vector<std::string>{})
      << "after a change to the numbering, run scripts/expected-example.sh";
}

TEST(VelomarkOwnNumbering, PartialRunsNeverGiveAnIdTwice) {
  Project p;
  p.Write("include/h.h", "static inline void h(void) { __TRACE(0x40); }\n");
  p.Write("src/a.c", "void a(void) { __TRACE(0x41); }\n");
  p.Write("src/b.c", "void b(void) { __TRACE(0x42); }\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  // Numbering one new statement, in a run that names only its file.
  p.Write("src/c.c", "void c(void) { __TRACE(0); __TRACE(0x40); }\n");
  Result r = Velomark(p.root(), {"src/c.c"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string c = p.Read("src/c.c");
  EXPECT_TRUE(MatchesIds(c, "void c(void) { __TRACE(@T); __TRACE(@T); }\n")) << c;
  for (const char* held : {"0x40)", "0x41)", "0x42)"}) EXPECT_EQ(c.find(held), std::string::npos) << c;
  EXPECT_TRUE(ContainsIds(r.out, "src/c.c:1: __TRACE 0x40 is also held by include/h.h:1; this one gets @T.\n"))
      << r.out;
  // The map still covers every file.
  std::string map = p.Read("velomark-ids.json");
  for (const char* file : {"include/h.h", "src/a.c", "src/b.c", "src/c.c"})
    EXPECT_NE(map.find(std::string("\"file\": \"") + file + "\""), std::string::npos) << file;
  fs::remove(p / "src/b.c");
  ASSERT_EQ(Velomark(p.root(), {"src/a.c"}).status, 0);
  const std::multiset<std::string> statements = MapStatements(p.Read("velomark-ids.json"));
  EXPECT_EQ(std::count_if(statements.begin(), statements.end(),
                          [](const std::string& s) { return s.find("src/b.c") != std::string::npos; }),
            0)
      << "a deleted file stays in the map";
}

// A deleted statement's ID is retired with its entry and is not given to the next new statement
// while any other is free; once none is, it comes back, and its entry goes.
TEST(VelomarkOwnNumbering, ADeletedStatementsIdIsRetiredNotReused) {
  Project p;
  p.Write("a.c", Repeated("__TRACE(0);\n", 62));
  p.Write("b.c", "void b(void) { __TRACE(0); }\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  const std::string held = p.Read("b.c").substr(23, 4);
  p.Write("b.c", "void b(void) {}\n");
  p.Write("c.c", "__TRACE(0);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  const std::string c = p.Read("c.c");
  EXPECT_EQ(c.find(held), std::string::npos) << "the deleted statement's " << held << " was given again";
  nlohmann::json map = nlohmann::json::parse(p.Read("velomark-ids.json"));
  ASSERT_EQ(MapElements(map, true).size(), 1u) << map.dump();
  EXPECT_EQ(MapElements(map, true)[0]["file"], "b.c");
  EXPECT_EQ(MapElements(map, true)[0]["text"], "__TRACE(" + held + ")");
  EXPECT_EQ(MapElements(map, true)[0]["retired"], 1);
  EXPECT_EQ(MapElements(map).size(), 63u);

  // The last free ID is gone now: the retired one returns.
  p.Write("d.c", "__TRACE(0);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  EXPECT_EQ(p.Read("d.c"), "__TRACE(" + held + ");\n");
  map = nlohmann::json::parse(p.Read("velomark-ids.json"));
  EXPECT_EQ(MapElements(map, true).size(), 0u) << map.dump();
}

// The objects of the database's sources that a run does not scan hold their IDs, also when the
// state, not the database, says which they are; a source spelled otherwise in the database is
// still the run's own file.
TEST(VelomarkOwnNumbering, ObjectsOfSourcesNotScannedHoldTheirIds) {
  Project p;
  p.Write("include/quillwatchsupport.h",
          "#define __TRACE(id) __asm__ volatile(\".globl __TRACE_%c0\\n__TRACE_%c0:\" :: \"i\"(id))\n");
  const std::string head = "#include \"quillwatchsupport.h\"\n";
  p.Write("src/a.c", head + "void f(void) { __TRACE(0x40); }\n");
  p.Write("src/b.c", head + "void g(void) { __TRACE(0x41); }\n");
  fs::create_directory_symlink("src", p / "srclink");
  fs::create_directories(p / "build/obj");
  Compile(p, "src/a.c", "build/obj/a.o");
  Compile(p, "src/b.c", "build/obj/b.o");
  const std::string root = p.root().string();
  p.Write("build/compile_commands.json",
          "[{\"directory\": \"" + root +
              "\", \"file\": \"src/a.c\", \"output\": \"build/obj/a.o\", \"command\": \"cc\"},\n"
              " {\"directory\": \"" +
              root + "/srclink\", \"file\": \"b.c\", \"output\": \"../build/obj/b.o\", \"command\": \"cc\"}]\n");
  p.Write("src/b.c", head + "void g(void) { __TRACE(0x41); __TRACE(0); }\n");
  ASSERT_EQ(Velomark(p.root(), {"-p", "build", "--no-map", "src/b.c"}).status, 0);
  const std::string b = p.Read("src/b.c");
  EXPECT_TRUE(MatchesIds(b, head + "void g(void) { __TRACE(0x41); __TRACE(@T); }\n")) << b;
  EXPECT_EQ(b.find("0x40"), std::string::npos) << b;
  ASSERT_TRUE(fs::exists(p / "build/.velomark-state"));
  p.Write("src/b.c", p.Read("src/b.c") + "void h(void) { __TRACE(0); }\n");
  Result r = Velomark(p.root(), {"-p", "build", "--no-map", "src/b.c"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string then = p.Read("src/b.c");
  EXPECT_TRUE(MatchesIds(then, b + "void h(void) { __TRACE(@T); }\n")) << then;
  EXPECT_EQ(then.find("0x40"), std::string::npos) << then;
  EXPECT_EQ(then.find(b.substr(b.rfind("0x"), 4) + ")", b.size()), std::string::npos) << then;
}

TEST(VelomarkOwnNumbering, ExcludedFilesAndMacroDefinitionsAreLeftAlone) {
  Project p;
  const std::string own = "#define __TRACE(id) emit(id)\n#define __LOG(id, v) emit2(id, v)\n";
  p.Write("include/fwtrace.h", own);
  p.Write("vendor/lib/x.c", "__TRACE(0);\n");
  p.Write("src/gen/t.c", "__TRACE(0);\n");
  p.Write("src/keep.c", "__TRACE(0);\n");
  p.Write("src/skip_me.c", "__TRACE(0);\n");
  Result r = Velomark(p.root(), {"--exclude", "vendor", "--exclude", "src/g*", "--exclude", "*_me.c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.Read("include/fwtrace.h"), own);
  EXPECT_EQ(p.Read("vendor/lib/x.c"), "__TRACE(0);\n");
  EXPECT_EQ(p.Read("src/gen/t.c"), "__TRACE(0);\n");
  EXPECT_EQ(p.Read("src/skip_me.c"), "__TRACE(0);\n");
  EXPECT_TRUE(MatchesIds(p.Read("src/keep.c"), "__TRACE(@T);\n")) << p.Read("src/keep.c");
}

TEST(VelomarkOwnNumbering, RunningOutOfIdsWritesNothing) {
  Project p;
  std::string many;
  for (int i = 0; i < 40; ++i) many += "__TRACE(0);\n";
  p.Write("src/a.c", many);
  p.Write("src/b.c", many);
  Result r = Velomark(p.root(), {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(p.Read("src/a.c"), many);
  EXPECT_EQ(p.Read("src/b.c"), many);
  EXPECT_FALSE(fs::exists(p / "velomark-ids.json"));
  EXPECT_FALSE(fs::exists(p / "src/a.c.bak"));
  EXPECT_NE(r.out.find("80 __TRACE statements need an ID; there are 64 __TRACE IDs"), std::string::npos) << r.out;
}

TEST(VelomarkOwnNumbering, CheckChangesNothingAndFailsWhenAStatementNeedsAnId) {
  Project p;
  p.Write("src/a.c", "\n__TRACE(0x40);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  Result clean = Velomark(p.root(), {"--check"});
  EXPECT_EQ(clean.status, 0) << clean.out;
  p.Write("src/b.c", "__TRACE(0x40);\n");
  fs::last_write_time(p / "src/b.c", fs::last_write_time(p / "src/a.c") + std::chrono::seconds(5));
  const auto before = Snapshot(p.root());
  Result dirty = Velomark(p.root(), {"--check"});
  EXPECT_EQ(dirty.status, 1);
  EXPECT_TRUE(ContainsIds(dirty.out, "src/b.c:1: __TRACE 0x40 is also held by src/a.c:2; this one would get @T.\n"))
      << dirty.out;
  EXPECT_EQ(Snapshot(p.root()), before);
}

TEST(VelomarkOwnNumbering, FileNamesAreBytes) {
  Project p;
  const std::string name = "src/caf\xE9.c";  // Latin-1, not UTF-8
  p.Write(name, "__TRACE(0);\n");
  Result r = Velomark(p.root(), {}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(MatchesIds(p.Read(name), "__TRACE(@T);\n"));
  EXPECT_NE(p.Read("velomark-ids.json").find("\"src/caf\xEF\xBF\xBD.c\", \"file_bytes\": \"7372632f636166e92e63\""),
            std::string::npos)
      << p.Read("velomark-ids.json");
}

// Without a map upward, a run from a subfolder numbers the whole work tree and writes the map at
// its top, whether .git is the repository (git init) or a file naming it elsewhere (a worktree or
// a submodule), which is never followed. A map in the subfolder still makes it the project.
TEST(VelomarkOwnNumbering, WithoutAMapTheProjectIsTheGitWorkTree) {
  for (bool gitFile : {false, true}) {
    SCOPED_TRACE(gitFile ? ".git is a file" : "git init");
    Project p;
    if (gitFile)
      p.Write(".git", "gitdir: /nowhere/.git/worktrees/proj\n");
    else
      ASSERT_TRUE(Shell("git init -q '" + p.root().string() + "'"));
    p.Write("src/a.c", "__TRACE(0);\n");
    p.Write("lib/b.c", "__TRACE(0);\n");
    p.Write("tools/t.c", "__LOG(0x20, t);\n");
    fs::create_directories(p / "src/deep");

    // --renumber keeps the current folder.
    Result renumber = Velomark(p / "src", {"--renumber"});
    EXPECT_EQ(renumber.status, 0) << renumber.err;
    EXPECT_EQ(p.Read("lib/b.c"), "__TRACE(0);\n");

    Result r = Velomark(p / "src/deep", {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(p.Read("lib/b.c"), "__TRACE(0);\n");
    EXPECT_FALSE(fs::exists(p / "src/velomark-ids.json"));
    EXPECT_FALSE(fs::exists(p / "src/deep/velomark-ids.json"));
    const std::string map = p.Read("velomark-ids.json");
    for (const char* file : {"lib/b.c", "src/a.c", "tools/t.c"})
      EXPECT_NE(map.find(std::string("\"file\": \"") + file + "\""), std::string::npos) << file;

    // A project of its own below the top, once its map is there.
    fs::remove(p / "velomark-ids.json");
    ASSERT_EQ(Velomark(p / "tools", {"--project-dir", "."}).status, 0);
    p.Write("tools/u.c", "__TRACE(0);\n");
    p.Write("lib/c.c", "__TRACE(0);\n");
    Result sub = Velomark(p / "tools", {});
    EXPECT_EQ(sub.status, 0) << sub.err;
    EXPECT_NE(p.Read("tools/u.c"), "__TRACE(0);\n");
    EXPECT_EQ(p.Read("lib/c.c"), "__TRACE(0);\n");
    EXPECT_NE(p.Read("tools/velomark-ids.json").find("\"file\": \"u.c\""), std::string::npos);
    EXPECT_FALSE(fs::exists(p / "velomark-ids.json"));
  }
}

TEST(VelomarkOwnNumbering, OwnOptionsDoNotGoWithRenumber) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--renumber", "--no-map"},
                                               {"--renumber", "--map", "m.json"},
                                               {"--renumber", "--exclude", "x"},
                                               {"--renumber", "--check"},
                                               {"--map", "m.json", "--no-map"}})
    ExpectRefused(p, args, args[1]);
}

}  // namespace
}  // namespace velomark::cli
