// CompilationDatabase::Read: which object each source gets, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/command_error.h"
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
  for (const char* name :
       {"src/a.c", "src/b.c", "src/c.c", "src/caf\xc3\xa9.c", "src/\xf0\x9f\x98\x80.c", "src/sub/d.c"})
    WriteFile((root / name).string(), "");
  fs::create_directory_symlink("src", root / "srclink");
  fs::create_symlink("sub/d.c", root / "src/link.c");
  const std::string r = root.string();
  WriteFile((root / "db.json").string(),
            "[{\"directory\": \"" + r +
                "\", \"file\": \"src/a.c\", \"output\": 7, \"output\": \"obj/a.o\","
                "  \"extra\": {\"x\": [1, 2.5e3, {\"y\": null}], \"z\": true}, \"command\": \"cc\"},\n"
                // Escapes decode to the file's own name.
                " {\"directory\": \"" +
                r +
                "\\/src\", \"file\": \"caf\\u00e9.c\", \"command\": \"cc -c caf\xc3\xa9.c -o ../obj/e.o\"},\n"
                " {\"directory\": \"src\", \"file\": \"\\ud83d\\ude00.c\", \"arguments\": [\"cc\", \"-o\", \"x.o\", "
                "\"-o\"]},\n"
                // Through a symlinked folder, "..", and a symlinked file: the keys of the files they lead to.
                " {\"directory\": \"" +
                r +
                "/srclink\", \"file\": \"b.c\", \"arguments\": [\"-o\", \"cc\", \"-ob.o\"]},\n"
                " {\"directory\": \"" +
                r +
                "/src/sub\", \"file\": \"../c.c\", \"command\": \"cc -o ../../obj/./c.o\"},\n"
                " {\"directory\": \"" +
                r +
                "\", \"file\": \"src/link.c\", \"output\": \"obj/d.o\", \"command\": \"cc\"},\n"
                // The first entry that names an object counts; one without any is left out.
                " {\"directory\": \"" +
                r +
                "\", \"file\": \"src/b.c\", \"output\": \"obj/other.o\", \"command\": \"cc\"},\n"
                " {\"directory\": \"" +
                r + "\", \"file\": \"src/sub/d.c\", \"output\": \"\", \"command\": \"cc -o d.o\"}]\n");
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

// cl and clang-cl name the object with /Fo in every form they take, in "command" and in
// "arguments"; the same words from another compiler are files.
TEST(CompilationDatabase, ReadsTheObjectThatClNames) {
  velomark::testing::TempDir scratch;
  const fs::path root = scratch.path();
  // The compiler, its words after it, and the object they name relative to the entry's folder.
  struct Case {
    std::vector<std::string> words;
    std::string object;  // empty: none
  };
  const Case cases[] = {
      {{"cl", "/c", "/Foobj/a.obj", "a.c"}, "obj/a.obj"},
      {{"cl.exe", "-Foa1.obj", "a.c"}, "a1.obj"},
      {{"CL.EXE", "/Fo:a2.obj", "a.c"}, "a2.obj"},
      {{"cl", "/Fo:", "a3.obj", "a.c"}, "a3.obj"},
      {{"cl", "-Fo:", "a4.obj", "a.c"}, "a4.obj"},
      {{"cl", "/Foobj/", "a.c"}, "obj/a.obj"},
      {{"cl", "/Fo:out\\", "a.c"}, "out\\a.obj"},
      {{"cl", "/Foone.obj", "/Fotwo.obj", "a.c"}, "two.obj"},
      {{"C:\\Program Files\\MSVC\\bin\\cl.exe", "/Fowith space.obj"}, "with space.obj"},
      {{"/usr/bin/clang-cl", "/Foc.obj"}, "c.obj"},
      {{"clang-cl-14", "/o", "o.obj"}, "o.obj"},
      {{"Clang-CL.exe", "-o", "o2.obj", "/openmp"}, "o2.obj"},
      // cl takes no joined -o, and /Fo alone names nothing.
      {{"cl", "/Fo", "a.c"}, ""},
      {{"cl", "-openmp", "a.c"}, ""},
      // To gcc, /Fo... is an input file.
      {{"gcc", "-c", "/Foobj/a.obj", "a.c"}, ""},
      {{"gcc", "-Foobj/a.obj"}, ""},
      {{"clang-cl-x", "/Fox.obj"}, ""},
      {{"my-cl", "/Fox.obj", "-o", "gnu.o"}, "gnu.o"},
  };
  auto quoted = [](const std::string& word) {
    std::string json = "\"";
    for (char c : word) json += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    return json + "\"";
  };
  for (const bool asCommand : {false, true}) {
    std::string text = "[";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      std::string command, arguments;
      for (const std::string& word : cases[i].words) {
        // Quoted for the C runtime, which is how a cl command is split everywhere.
        const bool blank = word.find(' ') != std::string::npos;
        command += (command.empty() ? "" : " ") + (blank ? "\"" + word + "\"" : word);
        arguments += std::string(arguments.empty() ? "" : ", ") + quoted(word);
      }
      text += std::string(i ? ", " : "") + "{\"directory\": " + quoted((root / std::to_string(i)).string()) +
              ", \"file\": \"src/a.c\", " +
              (asCommand ? "\"command\": " + quoted(command) : "\"arguments\": [" + arguments + "]") + "}";
    }
    WriteFile((root / "db.json").string(), text + "]");
    const CompilationDatabase db = CompilationDatabase::Read(root / "db.json");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const std::optional<fs::path> object = db.ObjectFor(root / std::to_string(i) / "src/a.c");
      if (cases[i].object.empty()) {
        EXPECT_FALSE(object) << i << (asCommand ? " command" : " arguments") << ": " << object->string();
      } else {
        EXPECT_EQ(object, fs::path((root / std::to_string(i) / cases[i].object).native()))
            << i << (asCommand ? " command" : " arguments");
      }
    }
  }
}

// A cl command from Windows is split as the C runtime splits it on every system: a backslash before
// a blank stays a backslash, and one before a closing quote is kept by its pair.
TEST(CompilationDatabase, AClCommandIsSplitAsOnWindows) {
  velomark::testing::TempDir scratch;
  const fs::path root = scratch.path();
  const std::string r = root.string();
  WriteFile((root / "db.json").string(),
            "[{\"directory\": \"" + r +
                "/a\", \"file\": \"a.c\", \"command\": \"cl /c /Foobj\\\\ a.c\"},\n"
                " {\"directory\": \"" +
                r +
                "/b\", \"file\": \"b.c\", \"command\": \"cl /c \\\"/Fo:my objs\\\\\\\\\\\" b.c\"},\n"
                " {\"directory\": \"" +
                r + "/c\", \"file\": \"c.c\", \"command\": \"'C:\\\\VS\\\\cl.exe' /Foc.obj\"}]");
  const CompilationDatabase db = CompilationDatabase::Read(root / "db.json");
  EXPECT_EQ(db.ObjectFor(root / "a/a.c"), fs::path((root / "a" / "obj\\a.obj").native()));
  EXPECT_EQ(db.ObjectFor(root / "b/b.c"), fs::path((root / "b" / "my objs\\b.obj").native()));
  // Quoted as sh quotes, the compiler's name is still cl's.
  EXPECT_EQ(db.ObjectFor(root / "c/c.c"), fs::path((root / "c" / "c.obj").native()));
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
      {R"([{"directory": ".", "file": "a.c", "arguments": ["cc"], "output": null}])",
       "entry 1 \"output\" is not a string"},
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

// A database of some 20 MB is mapped and given back as it is read: the same entries, and an error
// at its end still named by line. The run's sources, when known, are left out.
TEST(CompilationDatabase, ALargeDatabaseReadsAsASmallOneLeavingOutTheRunsSources) {
  velomark::testing::TempDir scratch;
  const fs::path root = scratch.path(), file = root / "db.json";
  const std::string r = root.string();
  constexpr int kEntries = 100000;
  std::string text = "[";
  for (int i = 0; i < kEntries; ++i)
    text += std::string(i ? ",\n" : "") + "{\"directory\": \"" + r + "\", \"file\": \"src/f" + std::to_string(i) +
            ".c\", \"command\": \"cc -c src/f" + std::to_string(i) + ".c -o obj/f" + std::to_string(i) +
            ".o\", \"padding\": \"" + std::string(120, 'x') + "\"}";
  // Well past the 1 MiB from which DatabaseText tries to map, and past the 8 MiB step at which it
  // gives text back.
  ASSERT_GT(text.size(), std::size_t{20} << 20);
  WriteFile(file.string(), text + "]\n");
  const DatabaseEntries all = CompilationDatabase::ReadEntries(file);
  ASSERT_EQ(all.size(), std::size_t{kEntries});
  EXPECT_EQ(all.back(), std::make_pair((root / "src/f99999.c").native(), (root / "obj/f99999.o").native()));

  // The sources f1, f3 up to f99999. Set comes before the reading, so they are skipped from the
  // first entry on, and what is left keeps its order: rest[1] is all[2], the entry of f2.
  std::vector<ProjectFile> odd(kEntries / 2);
  for (int i = 0; i < kEntries / 2; ++i) odd[i].path = (root / ("src/f" + std::to_string(2 * i + 1) + ".c")).native();
  RunSources run;
  run.Set(odd);
  const DatabaseEntries rest = CompilationDatabase::ReadEntries(file, &run);
  ASSERT_EQ(rest.size(), std::size_t{kEntries / 2});
  for (std::size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i], all[2 * i]);

  WriteFile(file.string(), text + "\n,]");
  try {
    CompilationDatabase::ReadEntries(file);
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.what(), file.string() + ": not a compilation database: expected a value but found ']' at line " +
                            std::to_string(kEntries + 1) + ", column 2");
  }
}

}  // namespace
}  // namespace velomark::project
