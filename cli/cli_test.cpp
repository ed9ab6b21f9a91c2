// The velomark command run as a user runs it, on projects in scratch folders.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/example_result.h"
#include "testing/exec_command.h"
#include "testing/id_pattern.h"
#include "testing/object_builder.h"
#include "testing/temp_dir.h"

namespace velomark::cli {
namespace {

namespace fs = std::filesystem;
using velomark::testing::ContainsIds;
using velomark::testing::MatchesIds;
using velomark::testing::ReadFile;
using velomark::testing::TempDir;
using velomark::testing::WriteFile;

const std::string kStart = "Trace is enabled; scanning project files for __TRACE and __LOG statements.\n";
const std::string kAbort =
    "Aborting the scanning of project files for __TRACE and __LOG statements.  The project build will most likely "
    "fail.\n";

std::string Numbered(const fs::path& file) {
  std::string path = file.string();
  return "Found __TRACE or __LOG statements in " + path + ".\n" +
         "Assigning unique IDs to the __TRACE and __LOG statements.\n" + "Backing up " + path + " to " + path +
         ".bak.\n";
}

using Result = velomark::testing::CommandResult;
using velomark::testing::RunIn;

Result Velomark(const fs::path& cwd, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  return RunIn(VELOMARK_COMMAND, cwd, args, env);
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Repeated(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

// A project folder in a scratch folder of its own, so that paths beside it can be tried too.
class Project {
 public:
  Project() : root_(scratch_.path() / "proj") { fs::create_directories(root_); }
  const fs::path& root() const { return root_; }
  const fs::path& scratch() const { return scratch_.path(); }
  fs::path operator/(const std::string& relative) const { return root_ / relative; }
  fs::path Write(const std::string& relative, const std::string& text) const {
    fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    velomark::testing::WriteFile(path.string(), text);
    return path;
  }
  std::string Read(const std::string& relative) const { return ReadFile((root_ / relative).string()); }

 private:
  TempDir scratch_;
  fs::path root_;
};

TEST(Velomark, NumbersHeadersThenSourcesEachFolderFromItsLastFile) {
  Project p;
  p.Write("top.inc", "__TRACE(0)\n");
  p.Write("include/b.h", "#define B() __TRACE(7)\n");
  p.Write("include/a.h", "static int a(void) { __LOG(0, 1); }\n");
  const std::string support = "#define __TRACE(id) mark(id)\n";
  p.Write("include/QuillWatchSupport.h", support);
  p.Write("VEXHOOK_io.inc", support);
  p.Write("src/z.c", "void z(void) { __TRACE(0); __LOG(0, 2); }\n");
  p.Write("src/vexhook.c", "__TRACE(0);\n");
  p.Write("src/sub/y.c", "__LOG(9, y);\n");
  p.Write("src/m.S", "\t__TRACE 0\n\t__LOG 0, %eax\n");
  p.Write("src/plain.c", "int plain;\n");
  p.Write(".git/hidden.c", "__TRACE(0);\n");
  p.Write("notes.txt", "__TRACE(0);\n");

  const Result r = Velomark(p.root(), {"--renumber"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kStart + Numbered(p / "top.inc") + Numbered(p / "include/b.h") + Numbered(p / "include/a.h") +
                       Numbered(p / "src/z.c") + Numbered(p / "src/vexhook.c") + Numbered(p / "src/sub/y.c") +
                       Numbered(p / "src/m.S"));
  EXPECT_EQ(p.Read("top.inc"), "__TRACE(0x40)\n");
  EXPECT_EQ(p.Read("include/b.h"), "#define B() __TRACE(0x41)\n");
  EXPECT_EQ(p.Read("include/a.h"), "static int a(void) { __LOG(0, 1); }\n");
  EXPECT_EQ(p.Read("src/z.c"), "void z(void) { __TRACE(0x42); __LOG(0x1, 2); }\n");
  EXPECT_EQ(p.Read("src/vexhook.c"), "__TRACE(0x43);\n");
  EXPECT_EQ(p.Read("src/sub/y.c"), "__LOG(0x2, y);\n");
  EXPECT_EQ(p.Read("src/m.S"), "\t__TRACE 0x44\n\t__LOG 0x3, %eax\n");
  EXPECT_EQ(p.Read("src/z.c.bak"), "void z(void) { __TRACE(0); __LOG(0, 2); }\n");
  EXPECT_EQ(p.Read("include/QuillWatchSupport.h"), support);
  EXPECT_EQ(p.Read("VEXHOOK_io.inc"), support);
  EXPECT_EQ(p.Read(".git/hidden.c"), "__TRACE(0);\n");
  EXPECT_FALSE(fs::exists(p / "src/plain.c.bak"));

  // A second run finds the backups beside the files and leaves them out.
  EXPECT_EQ(Velomark(p.root(), {"--renumber"}).out, r.out);
}

TEST(Velomark, FilesOutsideTheProjectDirectoryKeepAbsolutePaths) {
  Project p;
  p.Write("src/a.c", "__TRACE(0);\n");
  p.Write("src/café.c", "__TRACE(0);\n");
  fs::create_directories(p.scratch() / "shared");
  velomark::testing::WriteFile((p.scratch() / "shared/x.h").string(), "__LOG(0, x);\n");
  velomark::testing::WriteFile((p.scratch() / "shared/quillwatchsupport_io.h").string(), "__LOG(0, x);\n");
  velomark::testing::WriteFile((p.scratch() / "table.txt").string(), "__LOG(0, t);\n");

  // Run from beside the project, under the plain C locale, with a header reached through "..". The
  // trace library's header stays out when it is named too.
  Result r = Velomark(p.scratch(),
                      {"--renumber", "--project-dir", "proj", "proj/src", "proj/../shared", "--source", "table.txt",
                       "--header", "shared/quillwatchsupport_io.h"},
                      {"LC_ALL=C"});
  EXPECT_EQ(r.status, 0) << r.err;
  fs::path scratch = p.scratch();
  EXPECT_EQ(r.out, kStart + Numbered(scratch / "shared/x.h") + Numbered(scratch / "table.txt") +
                       Numbered(p / "src/café.c") + Numbered(p / "src/a.c"));
  EXPECT_EQ(ReadFile((scratch / "shared/quillwatchsupport_io.h").string()), "__LOG(0, x);\n");
  EXPECT_EQ(p.Read("src/a.c"), "__TRACE(0x41);\n");
}

TEST(Velomark, AFailingFileStopsTheRunWithStatusOne) {
  Project p;
  p.Write("src/a.c", Repeated("__TRACE(0);\n", 65));
  p.Write("src/b.c", "__TRACE(0);\n");

  Result r = Velomark(p.root(), {"--renumber"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  std::string a = (p / "src/a.c").string();
  EXPECT_EQ(r.out, kStart + Numbered(p / "src/b.c") + "Found __TRACE or __LOG statements in " + a + ".\n" +
                       "Assigning unique IDs to the __TRACE and __LOG statements.\n" +
                       "Exceeded the maximum allowable number of __TRACE statements in " + a +
                       ".  The number of statements is limited to 64 for the entire project.\n" + kAbort);
  EXPECT_EQ(p.Read("src/a.c"), Repeated("__TRACE(0);\n", 65));
  EXPECT_EQ(p.Read("src/b.c"), "__TRACE(0x40);\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(p / "src")) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.c", "b.c", "b.c.bak"}));
}

TEST(Velomark, HelpAndVersion) {
  Project p;
  Result help = Velomark(p.root(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: velomark [OPTIONS] [PATH...]\n", 0), 0u);
  Result version = Velomark(p.root(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "velomark 1.0.0.1\n");
}

// Bad usage and bad databases: status 2, one line on standard error, nothing touched.
void ExpectRefused(const Project& p, const std::vector<std::string>& args, const std::string& what) {
  Result r = Velomark(p.root(), args);
  EXPECT_EQ(r.status, 2) << what;
  EXPECT_EQ(r.out, "") << what;
  EXPECT_EQ(r.err.rfind("velomark: ", 0), 0u) << what << ": " << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
  EXPECT_EQ(p.Read("a.c"), "__TRACE(0);\n") << what;
}

TEST(Velomark, RefusesBadUsage) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("notes.txt", "");
  fs::create_directories(p / "empty-build");
  p.Write("build/compile_commands.json", "[]");
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"-x"},
      {"-p"},
      {"--compile-commands"},
      {"missing.c"},
      {"a.c", "missing-folder"},
      {"notes.txt"},
      {"--header", "missing.h"},
      {"--source", "build"},
      {"--project-dir", "nowhere"},
      {"-p", "no-build"},
      {"-p", "empty-build"},
      {"--compile-commands", "no.json"},
      {"-p", "build", "--compile-commands", "build/compile_commands.json"},
      {"fifo.c"},
      {"zero.c"},
      {"--compile-commands", "fifo.json"},
  };
  // Reading these would block or never end.
  ASSERT_EQ(mkfifo((p / "fifo.c").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((p / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", p / "zero.c");
  for (const auto& args : cases) ExpectRefused(p, args, args[0] + (args.size() > 1 ? " " + args[1] : ""));
}

TEST(Velomark, RefusesAMalformedCompilationDatabase) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  const char* databases[] = {
      "",
      "not json",
      "[{\"directory\": \".\", \"file\": \"a.c\", \"command\": \"cc\"},]",
      "{}",
      "[1]",
      R"([{"file": "a.c", "command": "cc -c a.c"}])",
      R"([{"directory": ".", "command": "cc -c a.c"}])",
      R"([{"directory": ".", "file": 7, "command": "cc"}])",
      R"([{"directory": ".", "file": "a.c"}])",
      R"([{"directory": ".", "file": "a.c", "arguments": "cc -c a.c"}])",
      R"([{"directory": ".", "file": "a.c", "arguments": ["cc", 1]}])",
      R"([{"directory": ".", "file": "a.c", "command": "cc -o 'a.o"}])",
      R"([{"directory": ".", "file": "a.c", "command": "cc", "output": ["a.o"]}])",
      R"([{"directory": ".", "file": "a.c", "command": "cc", "size": 1e400}])",
  };
  for (const char* database : databases) {
    p.Write("db.json", database);
    ExpectRefused(p, {"--compile-commands", "db.json"}, database);
  }
}

// Compiles as the example firmware does; the trace header leaves one symbol per statement.
void Compile(const Project& p, const std::string& source, const std::string& object) {
  std::string command = "cd '" + p.root().string() + "' && gcc -m32 -ffreestanding -Iinclude -c '" + source +
                        "' -o '" + object + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(Velomark, SourcesNotNewerThanTheirObjectsKeepTheirIds) {
  Project p;
  p.Write("include/quillwatchsupport.h",
          "#define __TRACE(id) __asm__ volatile(\".globl __TRACE_%c0\\n__TRACE_%c0:\" :: \"i\"(id))\n");
  const std::string statement = "#include \"quillwatchsupport.h\"\nvoid f(void) { __TRACE(0); }\n";
  for (const char* name : {"src/a.c", "src/b.c", "src/c d.c"}) p.Write(name, statement);
  fs::create_directory_symlink("src", p / "srclink");

  ASSERT_EQ(Velomark(p.root(), {"--renumber"}).status, 0);
  // A build folder inside the project may hold sources of its own; -p keeps them out.
  p.Write("build/CMakeFiles/probe.c", "__TRACE(0);\n");
  fs::create_directories(p / "build/obj");
  Compile(p, "src/a.c", "build/obj/a.o");
  Compile(p, "src/b.c", "build/obj/b.o");
  Compile(p, "src/c d.c", "build/obj/c d.o");
  std::string root = p.root().string();
  // One entry per way of naming the object: "output", "-o" in "arguments", "-o" in "command".
  p.Write("build/compile_commands.json",
          "[{\"directory\": \"" + root + "/build\", \"file\": \"../src/a.c\", \"output\": \"obj/a.o\","
          " \"command\": \"gcc -c ../src/a.c\"},\n"
          " {\"directory\": \"" + root + "\", \"file\": \"" + root + "/src/b.c\","
          " \"arguments\": [\"gcc\", \"-c\", \"src/b.c\", \"-o\", \"build/obj/b.o\"]},\n"
          " {\"directory\": \"" + root + "/srclink\", \"file\": \"c d.c\","
          " \"command\": \"gcc -c 'c d.c' -o ../build/obj/c\\\\ d.o\"}]\n");
  const std::string a = p.Read("src/a.c"), c = p.Read("src/c d.c");
  ASSERT_EQ(c, "#include \"quillwatchsupport.h\"\nvoid f(void) { __TRACE(0x40); }\n");
  ASSERT_EQ(a, "#include \"quillwatchsupport.h\"\nvoid f(void) { __TRACE(0x42); }\n");

  // b.c changes after its build; e.c is new and has no entry.
  p.Write("src/b.c", p.Read("src/b.c") + "void g(void) { __TRACE(0); __TRACE(0); }\n");
  fs::last_write_time(p / "src/b.c", fs::last_write_time(p / "build/obj/b.o") + std::chrono::seconds(2));
  p.Write("src/e.c", statement);

  Result r = Velomark(p.root(), {"--renumber", "-p", "build"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kStart + Numbered(p / "src/e.c") + Numbered(p / "src/b.c"));
  EXPECT_EQ(p.Read("src/e.c"), "#include \"quillwatchsupport.h\"\nvoid f(void) { __TRACE(0x41); }\n");
  EXPECT_EQ(p.Read("src/b.c"),
            "#include \"quillwatchsupport.h\"\nvoid f(void) { __TRACE(0x43); }\n"
            "void g(void) { __TRACE(0x44); __TRACE(0x45); }\n");
  EXPECT_EQ(p.Read("src/a.c"), a);
  EXPECT_EQ(p.Read("src/c d.c"), c);
  EXPECT_EQ(p.Read("build/CMakeFiles/probe.c"), "__TRACE(0);\n");
}

// The command's own numbering, as a pre-build step on real projects.

struct FileState {
  std::string text;
  fs::file_time_type time;
  ino_t inode;
  bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> Snapshot(const fs::path& root) {
  std::map<std::string, FileState> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    stat(entry.path().c_str(), &st);
    files[entry.path().lexically_relative(root).string()] = {ReadFile(entry.path().string()),
                                                             entry.last_write_time(), st.st_ino};
  }
  return files;
}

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
          "[{\"directory\": \"" + root + "\", \"file\": \"queue.c\", \"output\": \"build/queue.o\", \"command\": \"cc\"},"
          " {\"directory\": \"" + root + "\", \"file\": \"list.c\", \"output\": \"build/list.o\", \"command\": \"cc\"}]");
  ASSERT_EQ(Velomark(p.root(), {"-p", "build"}).status, 0);
  Compile(p, "queue.c", "build/queue.o");
  Compile(p, "list.c", "build/list.o");
  ASSERT_TRUE(Shell("cd '" + root + "' && git init -q . && git add queue.c list.c && git -c user.name=t -c user.email=t@t "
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

// "KIND ID FILE" of each entry of a map's statements.
std::multiset<std::string> MapStatements(const std::string& text) {
  std::multiset<std::string> statements;
  const nlohmann::json map = nlohmann::json::parse(text);
  for (const auto& s : map.at("statements"))
    statements.insert(s.at("kind").get<std::string>() + " " + std::to_string(s.at("id").get<int>()) + " " +
                      s.at("file").get<std::string>());
  return statements;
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

// The header names the map's fingerprint and is written only when that changes; --check
// --image refuses an image built before a statement went, whose captures would not decode.
TEST(VelomarkOwnNumbering, TheFirmwareNamesItsMapAndAnOlderImageIsRefused) {
  velomark::testing::TempDir scratch;
  const fs::path example = scratch.path() / "example";
  testing::CopyExample(example);
  const std::vector<std::string> header = {"--id-header", "build/velomark_map.h"};
  ASSERT_EQ(Velomark(example, header).status, 0);
  const fs::path file = example / "build/velomark_map.h";
  auto fingerprint = [&] {
    return nlohmann::json::parse(ReadFile((example / "velomark-ids.json").string()))["fingerprint"].get<std::string>();
  };
  EXPECT_NE(ReadFile(file.string()).find("\n#define VELOMARK_MAP_FINGERPRINT " + fingerprint() + "u\n"), std::string::npos);
  struct stat before {};
  stat(file.c_str(), &before);
  ASSERT_EQ(Velomark(example, header).status, 0);
  struct stat after {};
  stat(file.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino) << "a run that changes nothing wrote the header";
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  ASSERT_TRUE(Shell("make -s -C '" + example.string() + "' all >/dev/null"));
  fs::copy_file(example / "build/firmware.elf", example / "old.elf");
  Result r = Velomark(example, {"--check", "--image", "build/firmware.elf", "--image", "build/obj/power.c.o"});
  EXPECT_EQ(r.status, 0) << r.out;

  // A statement goes: the image built before holds its ID, which the map now gives to none.
  const std::string power = ReadFile((example / "src/power.c").string());
  const std::size_t at = power.find("__TRACE(0x"), end = power.find(';', at);
  const std::string id = power.substr(at + 8, end - at - 9);
  WriteFile((example / "src/power.c").string(), power.substr(0, at) + power.substr(end + 1));
  const std::string old = fingerprint();
  ASSERT_EQ(Velomark(example, header).status, 0);
  EXPECT_NE(fingerprint(), old);
  EXPECT_NE(ReadFile(file.string()).find(fingerprint()), std::string::npos);
  r = Velomark(example, {"--check", "--image", "old.elf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("old.elf holds __TRACE " + id + ", which no statement holds: is the image older than the sources?\n"),
            std::string::npos) << r.out;

  WriteFile(file.string(), "#define VELOMARK_MAP_FINGERPRINT 0x0u\n");
  r = Velomark(example, {"--check", "--id-header", "build/velomark_map.h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("build/velomark_map.h: not the fingerprint of the map a run writes\n"), std::string::npos) << r.out;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--check", "--image", "missing.elf"},
                                               {"--image", "old.elf"}, {"--no-map", "--id-header", "h.h"}})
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
  EXPECT_TRUE(ContainsIds(r.out, "src/c.c:1: __TRACE 0x40 is also held by include/h.h:1; this one gets @T.\n")) << r.out;
  // The map still covers every file.
  std::string map = p.Read("velomark-ids.json");
  for (const char* file : {"include/h.h", "src/a.c", "src/b.c", "src/c.c"})
    EXPECT_NE(map.find(std::string("\"file\": \"") + file + "\""), std::string::npos) << file;
  fs::remove(p / "src/b.c");
  ASSERT_EQ(Velomark(p.root(), {"src/a.c"}).status, 0);
  const std::multiset<std::string> statements = MapStatements(p.Read("velomark-ids.json"));
  EXPECT_EQ(std::count_if(statements.begin(), statements.end(),
                          [](const std::string& s) { return s.find("src/b.c") != std::string::npos; }), 0)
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
  ASSERT_EQ(map["retired"].size(), 1u) << map.dump();
  EXPECT_EQ(map["retired"][0]["file"], "b.c");
  EXPECT_EQ(map["retired"][0]["text"], "__TRACE(" + held + ")");
  EXPECT_EQ(map["ranges"]["__TRACE"]["in_use"], 63);

  // The last free ID is gone now: the retired one returns.
  p.Write("d.c", "__TRACE(0);\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  EXPECT_EQ(p.Read("d.c"), "__TRACE(" + held + ");\n");
  map = nlohmann::json::parse(p.Read("velomark-ids.json"));
  EXPECT_EQ(map["retired"].size(), 0u) << map.dump();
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
          "[{\"directory\": \"" + root + "\", \"file\": \"src/a.c\", \"output\": \"build/obj/a.o\", \"command\": \"cc\"},\n"
          " {\"directory\": \"" + root + "/srclink\", \"file\": \"b.c\", \"output\": \"../build/obj/b.o\", \"command\": \"cc\"}]\n");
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

// A team's repository, with real git: commits, clones and merges as a team makes them.
class Repository {
 public:
  explicit Repository(const fs::path& dir) : dir_(dir) {
    EXPECT_TRUE(Git("init -q -b main") && Git("config user.name Team") && Git("config user.email team@example.com"));
  }
  bool Git(const std::string& args) const { return Shell("git -C '" + dir_.string() + "' " + args + " >/dev/null 2>&1"); }
  bool CommitAll(const std::string& message) const { return Git("add -A") && Git("commit -q -m '" + message + "'"); }

 private:
  fs::path dir_;
};

// Two clones of one commit, whose files have opposite times, give the same files and map: who
// keeps a duplicated ID is the tree's business, not the clock's.
TEST(VelomarkTeam, ClonesOfOneCommitAgreeWhateverTheirFileTimes) {
  Project p;
  p.Write("src/a.c", "void a(void) { __TRACE(0x40); }\n");
  p.Write("src/b.c", "void b(void) { __TRACE(0x40); __TRACE(0); }\n");
  Repository repo(p.root());
  ASSERT_TRUE(repo.CommitAll("duplicate, as a merge leaves it"));
  std::string results[2];
  for (int clone = 0; clone < 2; ++clone) {
    const fs::path dir = p.scratch() / ("clone" + std::to_string(clone));
    ASSERT_TRUE(Shell("git clone -q '" + p.root().string() + "' '" + dir.string() + "'"));
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(dir / "src/a.c", now - std::chrono::hours(clone == 0 ? 2 : 1));
    fs::last_write_time(dir / "src/b.c", now - std::chrono::hours(clone == 0 ? 1 : 2));
    Result r = Velomark(dir, {});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string said = r.out;
    for (std::size_t at; (at = said.find(dir.string())) != std::string::npos;) said.replace(at, dir.string().size(), "<clone>");
    results[clone] = ReadFile((dir / "src/a.c").string()) + ReadFile((dir / "src/b.c").string()) +
                     ReadFile((dir / "velomark-ids.json").string()) + said;
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_NE(results[0].find("void a(void) { __TRACE(0x40); }"), std::string::npos) << results[0];
}

// A statement copied with its ID, then its original edited: the map says who held the ID, and
// the original keeps it, so that yesterday's captures still decode to it.
TEST(VelomarkTeam, ACopyDoesNotTakeTheOriginalsId) {
  Project p;
  p.Write("src/z.c", "void z(void) { __TRACE(0); }\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  const std::string original = p.Read("src/z.c");
  const std::string id = original.substr(original.find("0x"), 4);
  p.Write("src/a.c", "void copy(void) { __TRACE(" + id + "); }\n");
  p.Write("src/z.c", original + "/* edited */\n");
  Result r = Velomark(p.root(), {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.Read("src/z.c"), original + "/* edited */\n");
  EXPECT_EQ(p.Read("src/a.c").find(id), std::string::npos) << p.Read("src/a.c");
  EXPECT_TRUE(ContainsIds(r.out, "src/a.c:1: __TRACE " + id + " is also held by src/z.c:1; this one gets @T.\n")) << r.out;
}

// A run over one file reads every file of the project for the IDs it holds, one written by hand
// that no map or object knows included, and writes the map of the whole project.
TEST(VelomarkTeam, ARunOverOneFileSeesTheWholeProject) {
  Project p;
  p.Write("src/hand.c", "void h(void) { __TRACE(0x55); }\n");
  std::string many;
  for (int i = 0; i < 63; ++i) many += "__TRACE(0);\n";
  p.Write("src/many.c", many);
  Result r = Velomark(p.root(), {"src/many.c"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.Read("src/hand.c"), "void h(void) { __TRACE(0x55); }\n");
  std::set<int> ids;
  std::istringstream lines(p.Read("src/many.c"));
  for (std::string line; std::getline(lines, line);) ids.insert(std::stoi(line.substr(8), nullptr, 16));
  EXPECT_EQ(ids.size(), 63u);
  EXPECT_EQ(ids.count(0x55), 0u);
  const std::string map = p.Read("velomark-ids.json");
  EXPECT_NE(map.find("\"src/hand.c\""), std::string::npos) << map;
  p.Write("src/more.c", "__TRACE(0);\n");
  Result full = Velomark(p.root(), {"src/more.c"});
  EXPECT_EQ(full.status, 1) << "all 64 IDs are held";
  EXPECT_EQ(p.Read("src/more.c"), "__TRACE(0);\n");
}

// --check fails on a map that is not the one a run would write, one line for each difference,
// and passes with --no-map.
TEST(VelomarkTeam, CheckComparesTheMap) {
  Project p;
  p.Write("src/a.c", "void a(void) { __TRACE(0); __LOG(0, v); }\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  ASSERT_EQ(Velomark(p.root(), {"--check"}).status, 0);
  const std::string map = p.Read("velomark-ids.json"), a = p.Read("src/a.c");
  const std::string trace = a.substr(a.find("0x"), 4);
  struct Stale {
    const char* what;
    std::function<void()> make;
    std::string line;
  };
  const std::vector<Stale> cases = {
      {"moved lines", [&] { p.Write("src/a.c", "\n" + a); }, "velomark-ids.json: src/a.c:2 __TRACE " + trace + " is not in the map"},
      {"an entry deleted", [&] {
         std::string fewer = map;
         const std::size_t at = fewer.find("{\"kind\": \"__TRACE\"");
         fewer.erase(at, fewer.find('\n', at) + 1 - at);
         p.Write("velomark-ids.json", fewer);
       }, "velomark-ids.json: src/a.c:1 __TRACE " + trace + " is not in the map"},
      {"the map removed", [&] { fs::remove(p / "velomark-ids.json"); }, "velomark-ids.json: the map is missing"},
      {"conflict markers", [&] { p.Write("velomark-ids.json", "<<<<<<< ours\n" + map + "=======\n" + map + ">>>>>>> theirs\n"); },
       "velomark-ids.json: "},
  };
  for (const Stale& stale : cases) {
    SCOPED_TRACE(stale.what);
    p.Write("src/a.c", a);
    p.Write("velomark-ids.json", map);
    stale.make();
    const auto before = Snapshot(p.root());
    Result check = Velomark(p.root(), {"--check"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find(stale.line), std::string::npos) << check.out;
    EXPECT_EQ(Snapshot(p.root()), before);
    EXPECT_EQ(Velomark(p.root(), {"--check", "--no-map"}).status, 0);
  }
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
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--renumber", "--no-map"}, {"--renumber", "--map", "m.json"},
        {"--renumber", "--exclude", "x"}, {"--renumber", "--check"}, {"--map", "m.json", "--no-map"}})
    ExpectRefused(p, args, args[1]);
}

TEST(VelomarkSurroundings, ClosedStandardDescriptorsAndAFullOutput) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  pid_t pid = fork();
  if (pid == 0) {
    close(0);
    close(1);
    if (chdir(p.root().c_str()) != 0) _exit(127);
    execl(VELOMARK_COMMAND, VELOMARK_COMMAND, "a.c", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n")) << "the messages went into the source";

  p.Write("b.c", "__TRACE(0);\n");
  pid = fork();
  if (pid == 0) {
    int devFull = open("/dev/full", O_WRONLY);
    if (devFull < 0 || dup2(devFull, 1) < 0 || chdir(p.root().c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl(VELOMARK_COMMAND, VELOMARK_COMMAND, "b.c", static_cast<char*>(nullptr));
    _exit(127);
  }
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "lost messages passed for success";
}

// SIGTERM or SIGINT in the middle of a run: the file being replaced is finished, the rest untouched.
TEST(VelomarkSurroundings, AStopSignalEndsTheRunBetweenFiles) {
  for (int signal : {SIGTERM, SIGINT}) {
    Project p;
    const std::string big(1 << 20, 'x');
    for (int i = 0; i < 60; ++i) p.Write("f" + std::to_string(100 + i) + ".c", "__LOG(200, x);\n/*" + big + "*/\n");
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, 1) < 0 || chdir(p.root().c_str()) != 0) _exit(127);
      execl(VELOMARK_COMMAND, VELOMARK_COMMAND, "--renumber", static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal itself";
    EXPECT_TRUE(WEXITSTATUS(status) == 128 + signal || WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    int numbered = 0;
    for (int i = 0; i < 60; ++i) {
      std::string text = p.Read("f" + std::to_string(100 + i) + ".c");
      std::string head = text.substr(0, text.find('\n'));
      EXPECT_TRUE(head == "__LOG(200, x);" || head.rfind("__LOG(0", 0) == 0) << head;
      EXPECT_EQ(text.size() - head.size(), big.size() + 6);
      numbered += head != "__LOG(200, x);";
    }
    for (const auto& entry : fs::directory_iterator(p.root()))
      EXPECT_NE(entry.path().filename().string().rfind("mexp", 0), 0u) << entry.path();
    if (WEXITSTATUS(status) != 0) {
      EXPECT_LT(numbered, 60);
    }
  }
}

// A big source cut short by another program while a run scans it in parts on several threads:
// the run either numbers one of the two texts whole, or fails (status 1, or SIGBUS at a read past
// the new end of the mapped file) before it has written anything, and a next run then goes on from
// the cut text. Under a sanitizer (with its SIGBUS handling left to the system) no report either.
TEST(VelomarkSurroundings, ASourceCutShortWhileScannedIsNeverNumberedWrongly) {
  std::string text = "__TRACE(0x41);\n";
  while (text.size() < (24u << 20)) text += "int x; /* a comment */ // and a line comment\n";
  const std::size_t cut = text.find('\n', 5u << 20) + 1;  // in the second of four parts
  const std::size_t last = text.size();
  text += "__TRACE(0);\n";
  const std::string cutText = text.substr(0, cut);
  std::map<std::string, int> outcomes;
  for (int round = 0; round < 4; ++round) {
    Project p;
    const fs::path big = p.Write("big.c", text);
    // The file the run opened, wherever a rewrite has moved it by then.
    const int fd = open(big.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    TempDir capture;
    const std::string err = capture.file("err");
    const pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (null < 0 || e < 0 || dup2(null, 1) < 0 || dup2(e, 2) < 0 || chdir(p.root().c_str()) != 0) _exit(127);
      execl(VELOMARK_COMMAND, VELOMARK_COMMAND, "-j", "4", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Cut once the file is mapped (in the first round at once), or once the run has ended.
    const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
    int status = 0;
    while (round > 0 && waitpid(pid, &status, WNOHANG) == 0 && ReadFile(maps).find(big.string()) == std::string::npos) {
    }
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(cut)), 0);
    close(fd);
    if (waitpid(pid, &status, WNOHANG) == 0) waitpid(pid, &status, 0);
    const std::string said = ReadFile(err);
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
    const std::string now = p.Read("big.c");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      // The whole text numbered, or the cut text, which needs nothing.
      if (now.size() != cutText.size()) {
        ASSERT_EQ(now.size(), text.size() + 2);
        EXPECT_EQ(now.compare(0, last, text, 0, last), 0);
        EXPECT_NE(now.substr(last), "__TRACE(0x41);\n");
        EXPECT_TRUE(MatchesIds(now.substr(last), "__TRACE(@T);\n")) << now.substr(last);
        outcomes["numbered whole"]++;
      } else {
        EXPECT_TRUE(now == cutText);
        outcomes["cut before the scan"]++;
      }
      continue;
    }
    const bool bus = WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
    ASSERT_TRUE(bus || (WIFEXITED(status) && WEXITSTATUS(status) == 1)) << status << " " << said;
    outcomes[bus ? "SIGBUS" : "status 1"]++;
    EXPECT_TRUE(now == cutText) << "the cut file was written";
    for (const auto& entry : fs::directory_iterator(p.root()))
      EXPECT_EQ(entry.path().filename(), "big.c") << "left behind: " << entry.path();
    const Result again = Velomark(p.root(), {"-j", "4"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(p.Read("big.c") == cutText);
  }
  for (const auto& [outcome, count] : outcomes) std::printf("%s: %d\n", outcome.c_str(), count);
}

TEST(VelomarkLock, OneRunAtATimePerProject) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  int held = open(p.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Result refused = Velomark(p.root(), {"--no-wait"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("another run"), std::string::npos) << refused.err;
  EXPECT_EQ(p.Read("a.c"), "__TRACE(0);\n");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(held);
  });
  Result waited = Velomark(p.root(), {});
  release.join();
  EXPECT_EQ(waited.status, 0);
  EXPECT_EQ(waited.err, "velomark: waiting for another run in " + p.root().string() + " to finish\n");
  EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n"));
}

TEST(VelomarkLock, RunsStartedTogetherAllSucceed) {
  Project p;
  for (int i = 0; i < 120; ++i) p.Write("f" + std::to_string(i) + ".c", "__LOG(200, x);\n");
  std::vector<std::thread> runs;
  std::vector<Result> results(4);
  for (int i = 0; i < 4; ++i) runs.emplace_back([&, i] { results[i] = Velomark(p.root(), {}); });
  for (std::thread& run : runs) run.join();
  for (const Result& r : results) EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::set<std::string> ids;
  for (int i = 0; i < 120; ++i) ids.insert(p.Read("f" + std::to_string(i) + ".c"));
  EXPECT_EQ(ids.size(), 120u) << "an ID given twice";
}

// The texts of every file below `root`, by relative path, less the state file itself.
std::map<std::string, std::string> Texts(const fs::path& root) {
  std::map<std::string, std::string> texts;
  for (const auto& [name, state] : Snapshot(root))
    if (name.find(".velomark-state") == std::string::npos && name != ".velomark-last-run") texts[name] = state.text;
  return texts;
}

TEST(VelomarkState, NeverChangesAResult) {
  std::mt19937 random(4242);
  Project with, without;
  const char* kArguments[] = {"0", "0x40", "0x41", "0x7f", "", "ID", "3", "0x45"};
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::map<std::string, std::string> texts;
  for (int step = 0; step < 40; ++step) {
    // One random edit, made the same way in both projects, with the same times.
    std::string name = "src/f" + std::to_string(random() % 6) + (random() % 3 ? ".c" : ".s");
    bool assembly = name.back() == 's';
    std::string& text = texts[name];
    if (fs::exists(with / name)) text = with.Read(name);
    switch (random() % 4) {
      case 0: text.clear(); break;
      default: {
        std::string argument = kArguments[random() % std::size(kArguments)];
        text += assembly ? "\t__TRACE " + (argument.empty() ? "0" : argument) + "\n" : "__TRACE(" + argument + ");\n";
      }
    }
    for (Project* p : {&with, &without}) {
      p->Write(name, text);
      fs::last_write_time(*p / name, base + std::chrono::seconds(step));
    }
    Result a = Velomark(with.root(), {"--state", "state/.velomark-state"});
    Result b = Velomark(without.root(), {});
    ASSERT_EQ(a.status, b.status) << "step " << step << ": " << a.out << a.err;
    ASSERT_EQ(Texts(with.root()), Texts(without.root())) << "step " << step;
  }
  // A state that lies: a file changed with its size and modification time put back.
  const fs::path lied = with / "src/f0.c";
  with.Write("src/f0.c", "__TRACE(0x50);\n");
  ASSERT_EQ(Velomark(with.root(), {"--state", "state/.velomark-state"}).status, 0);
  const auto time = fs::last_write_time(lied);
  with.Write("src/f0.c", "__TRACE(0x51);\n");
  fs::last_write_time(lied, time);
  ASSERT_EQ(Velomark(with.root(), {"--state", "state/.velomark-state"}).status, 0);
  EXPECT_NE(with.Read("velomark-ids.json").find("__TRACE(0x51)"), std::string::npos) << "the state was trusted";
}

TEST(VelomarkState, ADamagedStateIsIgnoredWhole) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  ASSERT_EQ(Velomark(p.root(), {"--state", "st"}).status, 0);
  const std::string good = p.Read("st");
  for (const std::string& bad : {good.substr(0, good.size() / 2), good + "x", std::string("garbage\n"),
                                 good.substr(0, 20) + "9" + good.substr(21)}) {
    p.Write("st", bad);
    p.Write("a.c", "__TRACE(0x40); __TRACE(0x40);\n");
    Result r = Velomark(p.root(), {"--state", "st"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("the state file"), std::string::npos) << r.err;
    EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(0x40); __TRACE(@T);\n")) << p.Read("a.c");
  }
  // A failing run writes no state.
  const std::string before = p.Read("st");
  p.Write("b.c", "__LOG(1);\n");
  EXPECT_EQ(Velomark(p.root(), {"--state", "st"}).status, 1);
  EXPECT_EQ(p.Read("st"), before);
}

TEST(VelomarkThreads, TheThreadCountChangesNothing) {
  Project one, many;
  std::mt19937 random(99);
  for (int i = 0; i < 200; ++i) {
    std::string text;
    for (int s = 0; s < static_cast<int>(random() % 3); ++s) text += "__LOG(" + std::to_string(random() % 200) + ", x);\n";
    for (Project* p : {&one, &many}) {
      p->Write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".c", text);
      fs::last_write_time(*p / ("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".c"),
                          fs::file_time_type::clock::now() - std::chrono::seconds(1000 - i % 13));
    }
  }
  Result a = Velomark(one.root(), {"-j", "1"});
  Result b = Velomark(many.root(), {"-j", "8"});
  EXPECT_EQ(a.status, b.status);
  std::string outA = a.out, outB = b.out;
  for (auto* out : {&outA, &outB}) {
    for (const std::string& root : {one.root().string(), many.root().string()}) {
      for (std::size_t at; (at = out->find(root)) != std::string::npos;) out->replace(at, root.size(), "ROOT");
    }
  }
  EXPECT_EQ(outA, outB);
  EXPECT_EQ(Texts(one.root()), Texts(many.root()));
}

// A disk that fails is not a file that is missing or damaged: an object that exists but cannot
// be read, or a folder whose listing fails, ends the run before it writes anything. The faults
// are injected into the real system calls on that one path, from outside the process.
TEST(VelomarkSurroundings, AnObjectOrAFolderThatTheDiskFailsToGiveEndsTheRun) {
  if (!Shell("strace -qq -o /dev/null true >/dev/null 2>&1")) GTEST_SKIP() << "strace cannot trace here";
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("src/b.c", "__TRACE(0);\n");
  // The object of a source left out of the run is one the run reads.
  p.Write("gone.c", "int gone;\n");
  p.Write("build/gone.o", "no object\n");
  p.Write("build/compile_commands.json", "[{\"directory\": \"" + p.root().string() +
                                             "\", \"file\": \"gone.c\", \"output\": \"build/gone.o\", \"command\": \"cc\"}]");
  const std::vector<std::string> run = {"-f", "-qq", "-o", "/dev/null", "-P"};
  struct Case {
    std::string path, call, message;
  };
  for (const Case& c : {Case{"build/gone.o", "read", "build/gone.o cannot be read; its IDs are not known"},
                        Case{"src", "getdents64", "cannot read the folder " + (p / "src").string()}}) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> args = run;
    for (const std::string& arg : std::vector<std::string>{c.path, "-e", "inject=" + c.call + ":error=EIO", VELOMARK_COMMAND,
                                                          "-p", "build", "--exclude", "gone.c"})
      args.push_back(arg);
    const Result r = RunIn("/usr/bin/strace", p.root(), args, {});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(p.Read("a.c"), "__TRACE(0);\n");
    EXPECT_FALSE(fs::exists(p / "velomark-ids.json"));
  }
  const Result clean = Velomark(p.root(), {"-p", "build", "--exclude", "gone.c"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.err, "velomark: warning: build/gone.o is not a 32-bit ELF or COFF object; its IDs are not reserved\n");
}

// A run over folders reads the whole project in one search: a folder closed to the user outside
// them costs only the IDs its files hold, one inside them ends the run, and several folders give
// the files, map and messages of one.
TEST(VelomarkSurroundings, ARunOverFoldersTellsTheirUnreadableFoldersFromTheRest) {
  if (!Shell("strace -qq -o /dev/null true >/dev/null 2>&1")) GTEST_SKIP() << "strace cannot trace here";
  auto make = [](Project& p) {
    p.Write("src/a.c", "__TRACE(0x40);\n__TRACE(0);\n");
    p.Write("src/deep/b.c", "__TRACE(0);\n");
    p.Write("include/c.h", "__LOG(0, x);\n");
    p.Write("other/d.c", "__TRACE(0x41);\n");
  };
  struct Case {
    std::string closed;
    int status;
    std::string message;
  };
  for (const Case& c : {Case{"other", 0, "warning: cannot read the folder "}, Case{"src/deep", 1, "cannot read the folder "}}) {
    SCOPED_TRACE(c.closed);
    Project p;
    make(p);
    std::vector<std::string> args = {"-f", "-qq", "-o", "/dev/null", "-P", (p / c.closed).string(), "-e",
                                     "inject=openat:error=EACCES", VELOMARK_COMMAND, "--no-map", "src", "include"};
    // The leak checker cannot work under a tracer, and would fail a run that succeeds.
    const Result r = RunIn("/usr/bin/strace", p.root(), args, {"ASAN_OPTIONS=handle_sigbus=0:detect_leaks=0"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message + (p / c.closed).string()), std::string::npos) << r.err;
    EXPECT_EQ(p.Read("other/d.c"), "__TRACE(0x41);\n");
    if (c.status != 0) {
      EXPECT_EQ(p.Read("src/a.c"), "__TRACE(0x40);\n__TRACE(0);\n");
    }
  }
  Project one, two;
  make(one);
  make(two);
  const Result a = Velomark(one.root(), {"src", "include"});
  const Result b = Velomark(two.root(), {"include", "src/deep", "src", "."});
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(Texts(one.root()), Texts(two.root()));
  EXPECT_EQ(one.Read("other/d.c"), "__TRACE(0x41);\n");
}

// Paths near the system's limit are read like any other; only a file to rewrite needs room for
// its backup's name.
TEST(VelomarkSurroundings, FilesAtTheLongestPathsAreReadAndOnlyARewriteNeedsRoomForItsBackup) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  for (std::size_t length : {4093u, 4095u}) {
    SCOPED_TRACE(length);
    // Folders of 200 bytes, then one that brings the header's absolute path to `length` bytes.
    std::string relative;
    const std::size_t base = p.root().string().size() + 1;
    while (base + relative.size() + 201 + 10 < length) relative += std::string(200, 'd') + "/";
    relative += std::string(length - base - relative.size() - 2, 'h') + ".h";
    ASSERT_EQ((p / relative).string().size(), length);
    std::error_code ec;
    fs::create_directories((p / relative).parent_path());
    velomark::testing::WriteFile((p / relative).string(), "int deep;\n");
    const Result r = Velomark(p.root(), {});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    fs::remove_all(p / relative.substr(0, 200));
  }
  EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n"));
}

// The objects of sources left out of the run are read as whole files, one read call each, with no
// stat or seek of their own; what they hold is reserved all the same.
TEST(VelomarkSurroundings, EachObjectOfASourceLeftOutIsReadInOneCall) {
  if (!Shell("strace -qq -o /dev/null true >/dev/null 2>&1")) GTEST_SKIP() << "strace cannot trace here";
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  std::string database = "[";
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    p.Write("other/o" + n + ".c", "int o;\n");
    p.Write("build/o" + n + ".o", velomark::testing::ElfBuilder().Symbol("__TRACE_" + std::to_string(0x40 + i)).Build());
    database += "{\"directory\": \"" + p.root().string() + "\", \"file\": \"other/o" + n + ".c\", \"output\": \"build/o" +
                n + ".o\", \"command\": \"cc\"},";
  }
  p.Write("build/compile_commands.json", database.substr(0, database.size() - 1) + "]");
  const fs::path trace = p / "trace.txt";
  const Result r = RunIn("/usr/bin/strace", p.root(),
                         {"-f", "-qq", "-y", "-o", trace.string(), "-e", "trace=%file,%desc", VELOMARK_COMMAND, "-p",
                          "build", "--exclude", "other/*", "a.c"},
                         {"ASAN_OPTIONS=detect_leaks=0"});  // the leak checker cannot work under a tracer
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n"));
  EXPECT_GE(std::stoi(p.Read("a.c").substr(8), nullptr, 16), 0x48) << "an ID that an object holds was given";
  std::map<std::string, int> calls;  // "o3.o read" and the like
  std::istringstream lines(ReadFile(trace.string()));
  for (std::string line; std::getline(lines, line);) {
    std::smatch named;
    if (!std::regex_search(line, named, std::regex("\\bo[0-9]\\.o\\b"))) continue;
    const std::string object = named.str();
    std::istringstream words(line);
    std::string pid, call;
    words >> pid >> std::ws;
    std::getline(words, call, '(');
    // The open file's own status, which tells a regular file from a FIFO, is not a stat of the name.
    if (call == "newfstatat" && line.find("\"\", ") != std::string::npos) call = "fstat";
    ++calls[object + " " + call];
  }
  for (int i = 0; i < 8; ++i) {
    const std::string object = "o" + std::to_string(i) + ".o";
    SCOPED_TRACE(object);
    EXPECT_EQ(calls[object + " openat"], 1);
    EXPECT_EQ(calls[object + " read"] + calls[object + " pread64"], 1);
    for (const char* call : {"lseek", "newfstatat", "statx", "stat", "access"}) EXPECT_EQ(calls[object + " " + call], 0) << call;
  }
}

// An object that is a FIFO would block its read: it counts as unusable, in both numberings.
TEST(VelomarkSurroundings, AnObjectThatIsNoRegularFileIsPassedOver) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("b.c", "__TRACE(0);\n");
  fs::create_directories(p / "build");
  ASSERT_EQ(mkfifo((p / "build/a.o").c_str(), 0600), 0);
  p.Write("build/compile_commands.json", "[{\"directory\": \"" + p.root().string() +
                                             "\", \"file\": \"a.c\", \"output\": \"build/a.o\", \"command\": \"cc\"}]");
  Result renumber = Velomark(p.root(), {"--renumber", "-p", "build", "a.c"});
  EXPECT_EQ(renumber.status, 0) << renumber.err;
  EXPECT_EQ(p.Read("a.c"), "__TRACE(0x40);\n");
  // a.c left out, so that its object is one the run reads.
  Result own = Velomark(p.root(), {"-p", "build", "--exclude", "a.c", "b.c"});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.err, "velomark: warning: build/a.o cannot be read as an object; its IDs are not reserved\n");
}

std::string JournalField(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

TEST(VelomarkJournal, AKilledRunIsHealedByTheNextAndOnlyWhatItNames) {
  Project p;
  p.Write("a.c.bak", "__TRACE(0);\n");  // a.c was between its two moves
  p.Write("mexp1234.tmp", "__TRACE(0x40);\n");
  p.Write("deleted.c.bak", "__TRACE(0);\n");  // the user's own deletion: no journal names it
  p.Write(".velomark-journal", "velomark-journal 1\n" + JournalField((p / "a.c").string()) + " " +
                                   JournalField((p / "mexp1234.tmp").string()) + "\n12:cut short");
  const auto before = Snapshot(p.root());
  Result check = Velomark(p.root(), {"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("An interrupted run left"), std::string::npos) << check.out;
  EXPECT_EQ(Snapshot(p.root()), before) << "--check healed";

  Result r = Velomark(p.root(), {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Put back " + (p / "a.c").string() + " from " + (p / "a.c").string() + ".bak"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Healed 2 files of an interrupted run."), std::string::npos) << r.out;
  EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n"));
  EXPECT_FALSE(fs::exists(p / "mexp1234.tmp"));
  EXPECT_FALSE(fs::exists(p / "deleted.c"));
  EXPECT_FALSE(fs::exists(p / ".velomark-journal"));
}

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
       [&](Project& p) { journal(p, (p.scratch() / "outside/victim.txt").string(), (p.scratch() / "outside/mexp0001.tmp").string()); },
       {}, "outside/victim.txt, which is outside the project"},
      {"journal climbs out with ..",
       [&](Project& p) { journal(p, (p / "../outside/victim.txt").string(), (p / "../outside/mexp0001.tmp").string()); },
       {}, "which is not a plain path"},
      {"journal names another temporary",
       [&](Project& p) { journal(p, (p / "a.c").string(), (p / "notes.txt").string()); }, {},
       "notes.txt, which is not a temporary copy of the command's own"},
      {"journal reaches out through a symlinked folder",
       [&](Project& p) {
         fs::create_directory_symlink(p.scratch() / "outside", p / "sub");
         journal(p, (p / "sub/victim.txt").string(), (p / "sub/mexp0001.tmp").string());
       },
       {}, "which is reached through a link"},
      {"journal is a folder", [](Project& p) { fs::create_directory(p / ".velomark-journal"); }, {},
       ".velomark-journal is not a regular file"},
      {"journal is a FIFO", [](Project& p) { mkfifo((p / ".velomark-journal").c_str(), 0600); }, {"--check"},
       ".velomark-journal is not a regular file"},
      {"journal is a dangling symlink",
       [](Project& p) { fs::create_symlink(p.scratch() / "outside/made.txt", p / ".velomark-journal"); }, {},
       ".velomark-journal is not a regular file"},
      {"map is a symlink",
       [](Project& p) { fs::create_symlink(p.scratch() / "outside/victim.txt", p / "velomark-ids.json"); }, {},
       "velomark-ids.json is not a regular file"},
      {"map is a FIFO", [](Project& p) { mkfifo((p / "velomark-ids.json").c_str(), 0600); }, {},
       "velomark-ids.json is not a regular file"},
      {"map is a folder", [](Project& p) { fs::create_directory(p / "velomark-ids.json"); }, {"--check"},
       "velomark-ids.json is not a regular file"},
      {"state is a FIFO", [](Project& p) { mkfifo((p / "build/.velomark-state").c_str(), 0600); }, {"-p", "build"},
       ".velomark-state is not a regular file"},
      {"added records are a symlink",
       [](Project& p) { fs::create_symlink(p.scratch() / "outside/victim.txt", p / "build/.velomark-state.added"); },
       {"-p", "build"}, ".velomark-state.added is not a regular file"},
      {"state is a device", [](Project&) {}, {"--state", "/dev/null"}, "/dev/null is not a regular file"},
      {"the run's record is a FIFO", [](Project& p) { mkfifo((p / ".velomark-last-run").c_str(), 0600); }, {},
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
// through; lengths in a journal are checked against what the file holds.
TEST(VelomarkHostileProject, PlantedTemporariesAndLengthsDoNoHarm) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("build/compile_commands.json", "[]");
  p.Write("../victim.txt", "victim\n");
  fs::create_symlink(p.scratch() / "victim.txt", p / "velomark-ids.json.tmp");
  fs::create_symlink(p.scratch() / "victim.txt", p / "build/.velomark-state.tmp");
  for (const std::string length : {"18446744073709551615", "100000000000", "2000000000"}) {
    SCOPED_TRACE(length);
    p.Write(".velomark-journal", "velomark-journal 1\n" + length + ":" + (p / "a.c").string());
    const Result check = Velomark(p.root(), {"-p", "build", "--check"});
    EXPECT_NE(check.status, -1);
    const Result r = Velomark(p.root(), {"-p", "build"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(p / ".velomark-journal"));
  }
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

TEST(VelomarkRestore, ExchangesFilesWithTheirBackupsAndBackAgain) {
  Project p;
  p.Write("src/a.c", "__TRACE(0);\n");
  p.Write("src/b.c", "__LOG(0, x);\n");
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
  // The map agrees with itself: what it counts in use is what its entries hold.
  const nlohmann::json map = nlohmann::json::parse(p.Read("velomark-ids.json"));
  EXPECT_EQ(map["ranges"]["__TRACE"]["in_use"], 0) << map.dump();
  EXPECT_EQ(map["ranges"]["__LOG"]["in_use"], 1) << map.dump();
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
  const nlohmann::json map = nlohmann::json::parse(p.Read("velomark-ids.json"));
  EXPECT_EQ(map["ranges"]["__TRACE"]["in_use"], 1) << map.dump();
  EXPECT_EQ(map["statements"].size(), 2u) << map.dump();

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
    p.Write(".velomark-journal", "velomark-journal 1\nS " + JournalField((p / "a.c").string()) + " " +
                                     JournalField(temp) + "\n");
    ASSERT_EQ(Velomark(p.root(), {"--no-map"}).status, 0);
    EXPECT_EQ(p.Read(afterSecondMove ? "a.c" : "a.c.bak"), "old\n");
    EXPECT_EQ(p.Read(afterSecondMove ? "a.c.bak" : "a.c"), "new\n");
    EXPECT_FALSE(fs::exists(temp));
  }
}

TEST(VelomarkReserve, IdsOfALibraryBuiltElsewhereAreNotGivenAgain) {
  Project p;
  p.Write("lib/t.c", "__asm__(\".globl __TRACE_64\\n__TRACE_64:\\n.globl __LOG_0\\n__LOG_0:\");\n");
  p.Write("lib/a_rather_long_member_name.c", "__asm__(\".globl __TRACE_65\\n__TRACE_65:\");\n");
  const std::string lib = (p.scratch() / "libtrace.a").string();
  ASSERT_TRUE(Shell("cd '" + p.root().string() + "/lib' && gcc -m32 -c t.c a_rather_long_member_name.c && ar rcs '" +
                    lib + "' t.o a_rather_long_member_name.o && rm -rf ../lib"));
  p.Write("src/a.c", "__TRACE(0x40); __TRACE(); __LOG(0, x);\n");
  Result r = Velomark(p.root(), {"--reserve", lib});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string a = p.Read("src/a.c");
  EXPECT_TRUE(MatchesIds(a, "__TRACE(@T); __TRACE(@T); __LOG(@L, x);\n")) << a;
  for (const char* held : {"0x40)", "0x41)", "__LOG(0,"}) EXPECT_EQ(a.find(held), std::string::npos) << a;
  EXPECT_NE(r.out.find("is also held by " + lib), std::string::npos) << r.out;

  p.Write("notes.txt", "not an object\n");
  const auto before = Snapshot(p.root());
  for (const std::string& bad : {std::string("notes.txt"), std::string("missing.a")}) {
    Result refused = Velomark(p.root(), {"--reserve", bad});
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_EQ(refused.out, "") << bad;
    EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
  }
  EXPECT_EQ(Snapshot(p.root()), before);
}

// A thin archive is read through its members' paths; a 64-bit object, alone or as a member, and
// a thin archive's member that cannot be read are each told in one line, and nothing is written.
TEST(VelomarkReserve, ThinArchivesAreReadAndWhatIsNotReadIsNamed) {
  Project p;
  p.Write("lib/t.c", "__asm__(\".globl __TRACE_64\\n__TRACE_64:\");\n");
  p.Write("lib/uart.c", "__asm__(\".globl __TRACE_65\\n__TRACE_65:\");\n");
  const std::string dir = p.scratch().string();
  ASSERT_TRUE(Shell("cd '" + p.root().string() + "/lib' && gcc -m32 -c t.c && gcc -m64 -c uart.c && mv t.o uart.o '" +
                    dir + "' && cd '" + dir + "' && ar rcT libthin.a t.o && ar rc libx.a t.o uart.o && " +
                    "ar rcT libgone.a t.o uart.o && rm -rf '" + p.root().string() + "/lib'"));
  p.Write("src/a.c", "__TRACE(0x40);\n");
  Result r = Velomark(p.root(), {"--reserve", dir + "/libthin.a", "--no-map"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("is also held by " + dir + "/libthin.a"), std::string::npos) << r.out;
  EXPECT_EQ(p.Read("src/a.c").find("0x40"), std::string::npos);

  p.Write("src/a.c", "__TRACE(0x40);\n");
  std::filesystem::rename(dir + "/t.o", dir + "/t.moved");
  const auto before = Snapshot(p.root());
  const std::pair<std::string, std::string> refusals[] = {
      {"libx.a", "libx.a holds a 64-bit object, uart.o; only 32-bit ELF and COFF objects hold IDs"},
      {"uart.o", "uart.o is a 64-bit object; only 32-bit ELF and COFF objects hold IDs"},
      {"libgone.a", "libgone.a is a thin archive whose member " + dir + "/t.o cannot be read"},
  };
  for (const auto& [file, message] : refusals) {
    Result refused = Velomark(p.root(), {"--reserve", dir + "/" + file});
    EXPECT_EQ(refused.status, 2) << file;
    EXPECT_EQ(refused.err, "velomark: " + dir + "/" + message + "\n");
  }
  EXPECT_EQ(Snapshot(p.root()), before);
}

// After an edit the state stays as it was and the edited file's record is added beside it; the
// record added last is the one that counts, a damaged addition makes the whole state untrusted,
// and additions to a state written whole since are passed over.
TEST(VelomarkState, AnEditAddsARecordBesideTheState) {
  Project p;
  for (const char* name : {"a.c", "b.c", "c.c"}) p.Write(name, std::string("__TRACE(0); /* ") + name + " */\n");
  ASSERT_EQ(Velomark(p.root(), {"--state", "st"}).status, 0);
  ASSERT_EQ(Velomark(p.root(), {"--state", "st"}).status, 0);
  const std::string before = p.Read("st");
  EXPECT_FALSE(fs::exists(p / "st.added"));
  p.Write("b.c", p.Read("b.c") + "__LOG(, x);\n");
  ASSERT_EQ(Velomark(p.root(), {"--state", "st"}).status, 0);
  EXPECT_EQ(p.Read("st"), before) << "the state was written anew";
  EXPECT_TRUE(fs::exists(p / "st.added"));
  EXPECT_TRUE(MatchesIds(p.Read("b.c"), "__TRACE(@T); /* b.c */\n__LOG(@L, x);\n")) << p.Read("b.c");
  Result quiet = Velomark(p.root(), {"--state", "st"});
  EXPECT_EQ(quiet.err, "");
  EXPECT_NE(quiet.out.find("Numbered 0 statements in 0 files; 4 statements unchanged."), std::string::npos) << quiet.out;
  const std::string added = p.Read("st.added");
  std::string damaged = added;
  damaged[damaged.size() - 30] ^= 1;
  p.Write("st.added", damaged);
  Result r = Velomark(p.root(), {"--state", "st"});
  EXPECT_NE(r.err.find("the state file"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("4 statements unchanged."), std::string::npos) << r.out;
  // That run wrote the state whole; the additions of the earlier state no longer belong to it.
  EXPECT_FALSE(fs::exists(p / "st.added"));
  p.Write("st.added", added);
  Result stale = Velomark(p.root(), {"--state", "st"});
  EXPECT_EQ(stale.err, "");
  EXPECT_NE(stale.out.find("4 statements unchanged."), std::string::npos) << stale.out;
}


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
  ASSERT_TRUE(Git(p, "git init -q -b main && git config user.name Tester && git config user.email tester@example.com"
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

    // A run over a new file alone reads the map's two sides, gives none of their IDs again and
    // writes a clean map.
    p.Write("src/c.c", "__TRACE(0);\n");
    Result r = Velomark(p.root(), {"src/c.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("it is ignored"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("velomark-ids.json had merge conflicts; it was rebuilt from the sources.\n"), std::string::npos)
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
  EXPECT_NE(map.find("\"__TRACE\": {\"first\": 64, \"last\": 127, \"in_use\": 3}"), std::string::npos) << map;
  EXPECT_NE(map.find("\"__LOG\": {\"first\": 0, \"last\": 127, \"in_use\": 1}"), std::string::npos) << map;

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
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"merge-map"}, {"merge-map", "base", "ours"}, {"merge-map", "base", "ours", "theirs", "x"},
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
                       ":9: not an ID map (expected a number for \"id\"); it is ignored\n");
  EXPECT_EQ(MapStatements(p.Read("velomark-ids.json")), std::multiset<std::string>{"__TRACE 64 a.c"});
}

// Each entry of a map as "kind id file:line text", its file and text as the bytes they stand for.
std::set<std::string> MapEntries(const std::string& text) {
  auto bytes = [](const nlohmann::json& s, const std::string& key) {
    if (!s.contains(key + "_bytes")) return s.at(key).get<std::string>();
    const std::string hex = s.at(key + "_bytes").get<std::string>();
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  std::set<std::string> entries;
  const nlohmann::json map = nlohmann::json::parse(text);
  for (const auto& s : map.at("statements"))
    entries.insert(s.at("kind").get<std::string>() + " " + std::to_string(s.at("id").get<int>()) + " " + bytes(s, "file") +
                   ":" + std::to_string(s.at("line").get<int>()) + " " + bytes(s, "text"));
  return entries;
}

// Random projects with odd argument shapes, bytes that are not UTF-8 in names and texts, long
// lines and statements at a file's very end: a second run without edits leaves the map alone (its
// bytes, its time and its inode), --check agrees, and a run over one file that excludes a file
// whose name is not UTF-8 keeps that file's entries and gives none of its IDs again.
TEST(VelomarkMap, ASecondRunLeavesTheMapAlone) {
  std::mt19937 random(1913);
  const std::vector<std::string> kNames = {"a.c", "caf\xE9.c", "n\xFF\xFE.h", "d\xC3\xA9j\xC3\xA0.c", "s\xED\xA0\x80.s",
                                           "sub/\x80\x81.c", "z.s"};
  const std::vector<std::string> kNotUtf8 = {"caf\xE9.c", "n\xFF\xFE.h", "s\xED\xA0\x80.s", "sub/\x80\x81.c"};
  const std::vector<std::string> kArguments = {"0", "(0)", "f(0)", "0x40", "0x41", "", "ID", "0, x", "(0", "0 }",
                                               "0, \"\xE9)\"", "0, \"caf\xC3\xA9\xE2\x82\"", "0x4f, (a), (b)"};
  std::string longText;
  while (longText.size() < 1100) longText += "\xC3\xA9x\xE9\xE2\x82\xAC";
  auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Project p;
    std::set<std::string> names;
    while (names.size() < 2 + random() % 3) names.insert(pick(kNames));
    for (const std::string& name : names) {
      const bool assembly = name.back() == 's';
      std::string text;
      for (int s = 0; s < 1 + static_cast<int>(random() % 4); ++s) {
        const bool kind = random() % 2;
        std::string argument = pick(kArguments);
        // A __LOG takes a value after its ID.
        if (!kind && argument.find(',') == std::string::npos) argument += ", v";
        const std::string tail = random() % 4 == 0 ? longText : "";
        if (assembly)
          text += std::string("\t") + (kind ? "__TRACE " : "__LOG ") + (argument.empty() ? "0" : argument) + " ; " + tail + "\n";
        else
          text += std::string("x;\n") + (kind ? "__TRACE(" : "__LOG(") + argument + (tail.empty() ? "" : ", \"" + tail + "\"") + ");\n";
      }
      switch (random() % 4) {
        case 0: text += assembly ? "\t__LOG 0" : "__LOG(0 }"; break;
        case 1: text += assembly ? "\t__TRACE 0" : "__TRACE((0)"; break;
        default: break;
      }
      p.Write(name, text);
    }
    Result first = Velomark(p.root(), {});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const fs::path mapFile = p / "velomark-ids.json";
    const std::string map = p.Read("velomark-ids.json");
    struct stat before {};
    ASSERT_EQ(stat(mapFile.c_str(), &before), 0);
    Result second = Velomark(p.root(), {});
    ASSERT_EQ(second.status, 0) << second.err;
    struct stat after {};
    ASSERT_EQ(stat(mapFile.c_str(), &after), 0);
    EXPECT_EQ(p.Read("velomark-ids.json"), map);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    Result check = Velomark(p.root(), {"--check"});
    EXPECT_EQ(check.status, 0) << check.out;

    for (const std::string& name : kNotUtf8) {
      if (!names.count(name)) continue;
      std::set<std::string> its, ids;
      for (const std::string& e : MapEntries(map))
        if (e.find(" " + name + ":") != std::string::npos) {
          its.insert(e);
          ids.insert(e.substr(0, e.find(' ', e.find(' ') + 1)));
        }
      ASSERT_FALSE(its.empty()) << name;
      p.Write("new.c", "__TRACE(0); __TRACE(0); __LOG(0, x); __LOG(0, y);\n");
      Result one = Velomark(p.root(), {"--exclude", name.substr(name.rfind('/') + 1), "new.c"});
      ASSERT_EQ(one.status, 0) << one.out << one.err;
      const std::set<std::string> now = MapEntries(p.Read("velomark-ids.json"));
      for (const std::string& e : its) EXPECT_TRUE(now.count(e)) << e;
      for (const std::string& e : now) {
        if (e.find(" new.c:") != std::string::npos) {
          EXPECT_FALSE(ids.count(e.substr(0, e.find(' ', e.find(' ') + 1)))) << "given again: " << e;
        }
      }
      break;
    }
  }
}

// A work tree whose files git ignores in each of its ways, with git's user and system config
// kept out of the test: the global config is one of the test's own.
class IgnoringWorkTree {
 public:
  IgnoringWorkTree() {
    ok_ = Shell("git init -q '" + p.root().string() + "'");
    const std::string global = (p.scratch() / "gitconfig").string();
    velomark::testing::WriteFile(global, "[core]\n\texcludesFile = " + (p.scratch() / "ignore").string() + "\n");
    velomark::testing::WriteFile((p.scratch() / "ignore").string(), "*.local.c\n");
    env = {"GIT_CONFIG_GLOBAL=" + global, "GIT_CONFIG_NOSYSTEM=1"};
    p.Write(".gitignore", "gen/\n*.bak\n/build/\n");
    p.Write("lib/.gitignore", "*.gen.c\n");
    p.Write(".git/info/exclude", "scratch/\n");
    for (const char* file : {"src/a.c", "lib/b.c", "gen/copy.c", "gen/tracked.c", "lib/deep/x.gen.c",
                             "scratch/try.c", "src/mine.local.c"})
      p.Write(file, "__TRACE(0);\n");
    ok_ = ok_ && Git("add -f gen/tracked.c");
  }
  bool Git(const std::string& args) const {
    return Shell("cd '" + p.root().string() + "' && GIT_CONFIG_NOSYSTEM=1 git " + args + " >/dev/null 2>&1");
  }
  bool ok() const { return ok_; }
  // The files the map names.
  std::set<std::string> Mapped() const {
    std::set<std::string> files;
    for (const std::string& s : MapStatements(p.Read("velomark-ids.json"))) files.insert(s.substr(s.rfind(' ') + 1));
    return files;
  }
  Project p;
  std::vector<std::string> env;

 private:
  bool ok_ = false;
};

const std::set<std::string> kNotIgnored = {"gen/tracked.c", "lib/b.c", "src/a.c"};
const std::set<std::string> kAll = {"gen/copy.c",   "gen/tracked.c", "lib/b.c",         "lib/deep/x.gen.c",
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
      {"the excludes file changed", [&] { velomark::testing::WriteFile((t.p.scratch() / "ignore").string(), ""); },
       {"src/mine.local.c", "src/new.local.c"}, {}},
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

}  // namespace
}  // namespace velomark::cli
