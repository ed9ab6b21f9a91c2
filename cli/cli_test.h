// What the command's tests share: the command run in a folder, a scratch project to run it on,
// and the files and map a run leaves, read back.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/exec_command.h"
#include "testing/id_pattern.h"
#include "testing/temp_dir.h"

namespace velomark::cli {

namespace fs = std::filesystem;
using velomark::testing::ContainsIds;
using velomark::testing::MatchesIds;
using velomark::testing::ReadFile;
using velomark::testing::TempDir;
using velomark::testing::WriteFile;

using Result = velomark::testing::CommandResult;
using velomark::testing::RunIn;

inline Result Velomark(const fs::path& cwd, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
  return RunIn(VELOMARK_COMMAND, cwd, args, env);
}

inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::string Repeated(const std::string& line, int times) {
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

// Bad usage and bad databases: status 2, one line on standard error, nothing touched.
inline void ExpectRefused(const Project& p, const std::vector<std::string>& args, const std::string& what) {
  Result r = Velomark(p.root(), args);
  EXPECT_EQ(r.status, 2) << what;
  EXPECT_EQ(r.out, "") << what;
  EXPECT_EQ(r.err.rfind("velomark: ", 0), 0u) << what << ": " << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
  EXPECT_EQ(p.Read("a.c"), "__TRACE(0);\n") << what;
}

// Compiles as the example firmware does; the trace header leaves one symbol per statement.
inline void Compile(const Project& p, const std::string& source, const std::string& object) {
  std::string command =
      "cd '" + p.root().string() + "' && gcc -m32 -ffreestanding -Iinclude -c '" + source + "' -o '" + object + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct FileState {
  std::string text;
  fs::file_time_type time;
  ino_t inode;
  bool operator==(const FileState&) const = default;
};

inline std::map<std::string, FileState> Snapshot(const fs::path& root) {
  std::map<std::string, FileState> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    stat(entry.path().c_str(), &st);
    files[entry.path().lexically_relative(root).string()] = {ReadFile(entry.path().string()), entry.last_write_time(),
                                                             st.st_ino};
  }
  return files;
}

// The elements of a map's table that are statements' entries, or with `retired` retired ones.
inline std::vector<nlohmann::json> MapElements(const nlohmann::json& map, bool retired = false) {
  std::vector<nlohmann::json> elements;
  for (const auto& e : map.at("ids"))
    if (!e.value("free", false) && e.contains("retired") == retired) elements.push_back(e);
  return elements;
}

// "KIND ID FILE" of each entry of a map's statements.
inline std::multiset<std::string> MapStatements(const std::string& text) {
  std::multiset<std::string> statements;
  for (const auto& s : MapElements(nlohmann::json::parse(text)))
    statements.insert(s.at("kind").get<std::string>() + " " + std::to_string(s.at("id").get<int>()) + " " +
                      s.at("file").get<std::string>());
  return statements;
}

// The texts of every file below `root`, by relative path, less the state file itself.
inline std::map<std::string, std::string> Texts(const fs::path& root) {
  std::map<std::string, std::string> texts;
  for (const auto& [name, state] : Snapshot(root))
    if (name.find(".velomark-state") == std::string::npos && name != ".velomark-last-run") texts[name] = state.text;
  return texts;
}

inline std::string JournalField(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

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
    for (const char* file :
         {"src/a.c", "lib/b.c", "gen/copy.c", "gen/tracked.c", "lib/deep/x.gen.c", "scratch/try.c", "src/mine.local.c"})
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

inline const std::set<std::string> kNotIgnored = {"gen/tracked.c", "lib/b.c", "src/a.c"};

}  // namespace velomark::cli
