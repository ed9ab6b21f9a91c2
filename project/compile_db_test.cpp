// CompilationDatabase::Read: which object each source gets, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unordered_map>

#include "project/command_error.h"
#include "project/compile_db.h"
#include "project/normal_paths.h"
#include "project/project_files.h"
#include "testing/temp_dir.h"

namespace velomark::project {
namespace {

namespace fs = std::filesystem;
using velomark::testing::WriteFile;

TEST(CompilationDatabase, NamesEachSourcesObject) {
  velomark::testing::TempDir scratch;
  const fs::path root = scratch.path();
  fs::create_directories(root / "src/sub");
  for (const char* name : {"src/a.c", "src/b.c", "src/c.c", "src/caf\xc3\xa9.c", "src/\xf0\x9f\x98\x80.c", "src/sub/d.c"})
    WriteFile((root / name).string(), "");
  fs::create_directory_symlink("src", root / "srclink");
  fs::create_symlink("sub/d.c", root / "src/link.c");
  const std::string r = root.string();
  WriteFile((root / "db.json").string(),
            "[{\"directory\": \"" + r + "\", \"file\": \"src/a.c\", \"output\": 7, \"output\": \"obj/a.o\","
            "  \"extra\": {\"x\": [1, 2.5e3, {\"y\": null}], \"z\": true}, \"command\": \"cc\"},\n"
            // Escapes decode to the file's own name.
            " {\"directory\": \"" + r + "\\/src\", \"file\": \"caf\\u00e9.c\", \"command\": \"cc -c caf\xc3\xa9.c -o ../obj/e.o\"},\n"
            " {\"directory\": \"src\", \"file\": \"\\ud83d\\ude00.c\", \"arguments\": [\"cc\", \"-o\", \"x.o\", \"-o\"]},\n"
            // Through a symlinked folder, "..", and a symlinked file: the keys of the files they lead to.
            " {\"directory\": \"" + r + "/srclink\", \"file\": \"b.c\", \"arguments\": [\"-o\", \"cc\", \"-ob.o\"]},\n"
            " {\"directory\": \"" + r + "/src/sub\", \"file\": \"../c.c\", \"command\": \"cc -o ../../obj/./c.o\"},\n"
            " {\"directory\": \"" + r + "\", \"file\": \"src/link.c\", \"output\": \"obj/d.o\", \"command\": \"cc\"},\n"
            // The first entry that names an object counts; one without any is left out.
            " {\"directory\": \"" + r + "\", \"file\": \"src/b.c\", \"output\": \"obj/other.o\", \"command\": \"cc\"},\n"
            " {\"directory\": \"" + r + "\", \"file\": \"src/sub/d.c\", \"output\": \"\", \"command\": \"cc -o d.o\"}]\n");
  const auto key = [&](const std::string& source) { return NormalPath(root / source).native(); };
  const auto object = [&](const std::string& file) { return (root / file).native(); };
  const std::unordered_map<PathText, PathText> expected = {
      {key("src/a.c"), object("obj/a.o")},
      {key("src/caf\xc3\xa9.c"), object("obj/e.o")},
      {key("src/\xf0\x9f\x98\x80.c"), object("src/x.o")},
      {key("src/b.c"), object("srclink/b.o")},
      {key("src/c.c"), object("obj/c.o")},
      {key("src/sub/d.c"), object("obj/d.o")},
  };
  CompilationDatabase db = CompilationDatabase::Read(root / "db.json");
  EXPECT_EQ(db.Objects(), expected);
  EXPECT_EQ(db.ObjectFor(root / "srclink/../src/link.c"), fs::path(object("obj/d.o")));
}

TEST(CompilationDatabase, RefusesWithTheFileAndTheEntry) {
  velomark::testing::TempDir scratch;
  const fs::path file = scratch.path() / "db.json";
  const std::string ok = R"({"directory": ".", "file": "a.c", "command": "cc"})";
  const std::pair<std::string, std::string> cases[] = {
      {"[" + ok + ",]", "not a compilation database: expected a value but found ']' at line 1, column 53"},
      {"{\"a\": [1, 2]}", "not a compilation database: not a list of entries"},
      {"[" + ok + ", 1]", "entry 2 is not an object"},
      {"[" + ok + R"(, {"file": "a.c", "command": "cc"}])", "entry 2 has no \"directory\""},
      {R"([{"directory": ".", "file": ["a.c"]}])", "entry 1 \"file\" is not a string"},
      {R"([{"directory": ".", "file": "a.c", "arguments": ["cc"], "output": null}])", "entry 1 \"output\" is not a string"},
      {R"([{"directory": ".", "file": "a.c", "command": "cc 'a"}])", "entry 1 \"command\" leaves a quote open"},
      // The text is checked whole before any entry is.
      {R"([{"file": "a.c"}, {"directory": "\q"}])",
       "not a compilation database: an escape that JSON does not have at line 1, column 34"},
  };
  for (const auto& [text, message] : cases) {
    WriteFile(file.string(), text);
    try {
      CompilationDatabase::Read(file);
      ADD_FAILURE() << text;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.what(), file.string() + ": " + message) << text;
    }
  }
}

}  // namespace
}  // namespace velomark::project
