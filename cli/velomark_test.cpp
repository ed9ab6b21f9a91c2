// The velomark command run as a user runs it, on projects in scratch folders: the IDE's numbering
// (--renumber), its messages and its refusals.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_test.h"

namespace velomark::cli {
namespace {

const std::string kStart = "Trace is enabled; scanning project files for __TRACE and __LOG statements.\n";
// Ends the output of a run that stops on a file, after the message that gives the cause; it goes
// to standard output, not to standard error.
const std::string kAbort =
    "Aborting the scanning of project files for __TRACE and __LOG statements.  The project build will most likely "
    "fail.\n";

// The messages for one numbered file, in the order printed. Output is compared whole, so the path
// must be the absolute one, with no ".." in it.
std::string Numbered(const fs::path& file) {
  std::string path = file.string();
  return "Found __TRACE or __LOG statements in " + path + ".\n" +
         "Assigning unique IDs to the __TRACE and __LOG statements.\n" + "Backing up " + path + " to " + path +
         ".bak.\n";
}

// Two counters run across the whole project, from 0x40 for __TRACE and from 0 for __LOG, and the
// old IDs have no effect: the 7 in b.h becomes 0x41. Headers go before sources, and each folder is
// taken in descending order of name with subfolders in their place, so src gives z.c, vexhook.c,
// sub/y.c, m.S.
TEST(Velomark, NumbersHeadersThenSourcesEachFolderFromItsLastFile) {
  Project p;
  p.Write("top.inc", "__TRACE(0)\n");
  p.Write("include/b.h", "#define B() __TRACE(7)\n");
  p.Write("include/a.h", "static int a(void) { __LOG(0, 1); }\n");
  const std::string support = "#define __TRACE(id) mark(id)\n";
  // Headers of the trace library are left out by name, in upper, lower or mixed case. The line in
  // them defines __TRACE, and numbering it would replace the macro's parameter. vexhook.c only
  // shares part of such a name and is numbered.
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
  // a.h takes __LOG number 0, which is written without 0x, so its text stays the same although the
  // run reports it as numbered. The next __LOG, in z.c, gets 0x1.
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

// Headers from all the given paths come before sources, so x.h leads although proj/src is named
// first. --source takes table.txt in spite of an extension that a folder scan passes over.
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

// b.c comes first and takes 0x40, which leaves 63 of the 64 numbers up to 0x7f, too few for the 65
// statements of a.c. Files already done stay numbered; the failing one keeps its text.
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
  // No backup of a.c and no half-written file may remain. The names are sorted because
  // directory_iterator gives them in no set order.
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

TEST(Velomark, RefusesBadUsage) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("notes.txt", "");
  fs::create_directories(p / "empty-build");
  // A well-formed database, so that the case with both -p and --compile-commands tests the pair of
  // options and not a bad file. empty-build exists but holds none.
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
  // Broken JSON comes first, then JSON of the wrong shape, then entries that lack a key or give it
  // the wrong type. Two are less plain: a command with an unclosed quote, which can't be split
  // into arguments, and the number 1e400, which overflows a double.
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

// With a database, a source whose object is at least as new keeps its IDs, and those numbers are
// withheld from the files that are numbered. Here a.c keeps 0x42 and c d.c keeps 0x40, so e.c,
// which is taken first, gets 0x41, and b.c gets 0x43, 0x44 and 0x45 and loses the 0x41 it had.
TEST(Velomark, SourcesNotNewerThanTheirObjectsKeepTheirIds) {
  Project p;
  p.Write("include/quillwatchsupport.h",
          "#define __TRACE(id) __asm__ volatile(\".globl __TRACE_%c0\\n__TRACE_%c0:\" :: \"i\"(id))\n");
  const std::string statement = "#include \"quillwatchsupport.h\"\nvoid f(void) { __TRACE(0); }\n";
  for (const char* name : {"src/a.c", "src/b.c", "src/c d.c"}) p.Write(name, statement);
  // The third database entry below names its source through this link, so the command must see
  // that srclink/c d.c and src/c d.c are one file.
  fs::create_directory_symlink("src", p / "srclink");

  ASSERT_EQ(Velomark(p.root(), {"--renumber"}).status, 0);
  // A build folder inside the project may hold sources of its own; -p keeps them out.
  p.Write("build/CMakeFiles/probe.c", "__TRACE(0);\n");
  fs::create_directories(p / "build/obj");
  Compile(p, "src/a.c", "build/obj/a.o");
  Compile(p, "src/b.c", "build/obj/b.o");
  Compile(p, "src/c d.c", "build/obj/c d.o");
  // The space in c d.o passes through two layers of escaping: JSON turns the double backslash into
  // one, and the shell rules for a command line turn that one and the space into a plain space.
  // Relative paths start from the entry's directory.
  std::string root = p.root().string();
  // One entry per way of naming the object: "output", "-o" in "arguments", "-o" in "command".
  p.Write("build/compile_commands.json",
          "[{\"directory\": \"" + root +
              "/build\", \"file\": \"../src/a.c\", \"output\": \"obj/a.o\","
              " \"command\": \"gcc -c ../src/a.c\"},\n"
              " {\"directory\": \"" +
              root + "\", \"file\": \"" + root +
              "/src/b.c\","
              " \"arguments\": [\"gcc\", \"-c\", \"src/b.c\", \"-o\", \"build/obj/b.o\"]},\n"
              " {\"directory\": \"" +
              root +
              "/srclink\", \"file\": \"c d.c\","
              " \"command\": \"gcc -c 'c d.c' -o ../build/obj/c\\\\ d.o\"}]\n");
  const std::string a = p.Read("src/a.c"), c = p.Read("src/c d.c");
  ASSERT_EQ(c, "#include \"quillwatchsupport.h\"\nvoid f(void) { __TRACE(0x40); }\n");
  ASSERT_EQ(a, "#include \"quillwatchsupport.h\"\nvoid f(void) { __TRACE(0x42); }\n");

  // b.c changes after its build; e.c is new and has no entry.
  p.Write("src/b.c", p.Read("src/b.c") + "void g(void) { __TRACE(0); __TRACE(0); }\n");
  // The time is set outright, since a write just after the compile could land on the same tick of
  // a coarse clock and leave b.c no newer than its object.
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

}  // namespace
}  // namespace velomark::cli
