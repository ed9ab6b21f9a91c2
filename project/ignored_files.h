// Which of a run's files git ignores: git's answer, and what decided it, for the state to keep, so
// that a run with nothing changed asks git nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_stat.h"
#include "platform/native_path.h"
#include "platform/thread_pool.h"
#include "project/git_ignores.h"
#include "project/project_files.h"

namespace velomark::project {

// A file whose change can change what git ignores: a .gitignore that the walk found (or one above
// the project directory), or one of git's own (the index, info/exclude, a config or excludes file).
struct RuleFile {
  bool gitignore = false;
  std::string path;              // UTF-8
  std::optional<FileStat> stat;  // none: not there
  bool operator==(const RuleFile&) const = default;
};

// What git ignored when the run last asked it, and what decided that: while the rules, git's
// environment and the files are the same, so is its answer.
struct IgnoresSeen {
  bool present = false;                // git's answer is known
  std::string environment;             // the variables that choose git's config files
  std::uint64_t filesFingerprint = 0;  // of the files found, the ignored ones among them
  std::vector<RuleFile> rules;         // the .gitignore files first, in path order
  std::vector<std::string> ignored;    // the files found that git ignores, as the map names them, sorted
  bool operator==(const IgnoresSeen&) const = default;
};

// Git's whole answer for the project, and the files that decide it with their stats, taken before
// git read them.
struct GitAnswer {
  std::optional<std::vector<std::filesystem::path>> gitFiles;  // none: git cannot say which
  std::vector<std::optional<FileStat>> stats;
  GitIgnored answer;
};

// Asks git for its whole answer on a thread of its own, where a run will need it whatever the walk
// finds (there is no state to reuse), so that git runs while the folders are searched. Invalid
// outside a work tree.
std::future<GitAnswer> AskGitEarly(const std::filesystem::path& projectDir, bool keepRules);

// The run's files, headers first, with where each stands below the project directory.
class FoundFiles {
 public:
  FoundFiles(const ProjectFiles& files, const std::filesystem::path& projectDir, ThreadPool& pool)
      : FoundFiles(files, projectDir, pool, [](std::size_t, const ProjectFile&) {}) {}
  // `alongside(i, file)` is called for each file in the same pass on the pool, so that a caller
  // that wants something of every file does not go over a million of them again.
  template <class Each>
  FoundFiles(const ProjectFiles& files, const std::filesystem::path& projectDir, ThreadPool& pool, Each alongside)
      : files_(files), projectDir_(projectDir), spelled_(kNarrowPaths ? 0 : size()) {
    pool.ForEachInRuns(size(), 256, [&](std::size_t i) {
      const ProjectFile& f = file(i);
      if (!spelled_.empty()) LocationOf(f.path, projectDir, spelled_[i]);
      alongside(i, f);
    });
  }
  std::size_t size() const { return files_.headers.size() + files_.sources.size(); }
  const ProjectFile& file(std::size_t i) const {
    return i < files_.headers.size() ? files_.headers[i] : files_.sources[i - files_.headers.size()];
  }
  // Empty for a file outside the project directory, which keeps its absolute path and of which
  // git is not asked. Worked out when asked: where paths are narrow text, a part of the path.
  std::string_view location(std::size_t i) const;
  const ProjectFiles& files() const { return files_; }
  const std::filesystem::path& projectDir() const { return projectDir_; }

 private:
  const ProjectFiles& files_;
  const std::filesystem::path& projectDir_;
  std::vector<std::string> spelled_;
};

// What the state knew of git's answer when the run began.
struct LastIgnores {
  const IgnoresSeen* seen = nullptr;           // the last answer, where the state holds one
  std::function<bool(const PathText&)> knows;  // whether the state has a record of a file
  bool keepRules = false;                      // a state is kept: git's own files are worth noting
};

// What git ignores among the files found, and what the state keeps of it.
struct IgnoredFiles {
  std::vector<std::size_t> ignored;  // the files' indices in FoundFiles, in order
  IgnoresSeen seen;                  // not present where the answer is not to be kept
};

// Decides which of `found` git ignores, in the work tree whose top is `top`; `filesFingerprint`
// is that of all of them. Git is asked about every file when `last` holds no answer, or something
// that decides it has changed since; else only about files the state has never seen, if any.
// Where git cannot be run, nothing is ignored (with a warning where it fails). `early`, when
// valid, is git's whole answer, asked while the folders were searched, and is taken if needed.
IgnoredFiles DecideIgnored(const std::filesystem::path& top, const FoundFiles& found, std::uint64_t filesFingerprint,
                           const LastIgnores& last, std::future<GitAnswer>& early, ThreadPool& pool);

}  // namespace velomark::project
