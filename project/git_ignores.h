// What git ignores in a work tree, as git itself answers: the command never matches ignore rules
// of its own.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/program.h"

namespace velomark::project {

// The top of the git work tree that holds `dir`: the nearest folder upward with an entry named
// .git, a folder or a file, which is never followed. None outside any work tree.
std::optional<std::filesystem::path> GitWorkTreeOf(const std::filesystem::path& dir);

// Runs git in `folder` with `args`, as every call of the command runs it: nothing of the
// repository's config may make it run a program, wait on a terminal or take a lock, and paths are
// taken literally. A call that has not ended after VELOMARK_GIT_TIMEOUT seconds (60 by default) is
// stopped and ends the run (RunFailure).
ProgramRun RunGit(const std::filesystem::path& folder, std::initializer_list<std::string> args);
ProgramRun RunGit(const std::filesystem::path& folder, const std::vector<std::string>& args);
// Starts git as RunGit runs it, to be asked through its input while it runs (cat-file --batch); an
// answer that takes longer than a call of RunGit may stops it (ProgramSession::timedOut).
std::unique_ptr<ProgramSession> StartGit(const std::filesystem::path& folder, std::initializer_list<std::string> args);

// Git's answer for the untracked files below a folder that its rules ignore.
struct GitIgnored {
  enum class Result { kAnswered, kNoGit, kFailed };
  Result result = Result::kNoGit;
  // Relative to the folder, '/' between folders; a folder whose untracked files are all ignored
  // ends in '/'. Only ever compared with the names of files found: never opened.
  std::vector<std::string> entries;
  // The folder lies in one that git ignores, so that git calls all of it ignored: the entries are
  // then empty, as the folder is what the user chose.
  bool folderIgnored = false;
  std::string problem;  // with kFailed: what git said, in one line
};

// Asks git about the untracked files below `folder` of the work tree whose top is `top`; with
// `paths` (relative to `folder`, taken literally), only about those.
GitIgnored AskGitIgnored(const std::filesystem::path& top, const std::filesystem::path& folder,
                         const std::vector<std::string>& paths);

// Besides the .gitignore files, the files whose change can change git's answer in `folder`: the
// index (what is tracked), info/exclude, the config files (which name the excludes file) and the
// excludes file. None when git cannot say where they are.
std::optional<std::vector<std::filesystem::path>> GitRuleFiles(const std::filesystem::path& top);

// Ends the run (RunFailure) naming the first of `files` that is there but is no regular file (a
// FIFO, say): git reads ignore rules from each, and would wait on it. Any git under way is stopped.
void RefuseRuleFilesThatAreNoFiles(const std::vector<std::filesystem::path>& files);

// The environment variables that choose git's config files, as one text.
std::string GitEnvironment();

// A list of git's entries (or of files alone), to ask whether a file is among them.
class IgnoredEntries {
 public:
  explicit IgnoredEntries(std::vector<std::string> entries);
  IgnoredEntries(const IgnoredEntries&) = delete;
  IgnoredEntries& operator=(const IgnoredEntries&) = delete;
  IgnoredEntries(IgnoredEntries&&) = default;  // the entries' text stays where it is
  bool empty() const { return files_.empty() && folders_.empty(); }
  // Whether `location` (relative, '/' between folders) is an entry or lies in a folder that is.
  bool Covers(std::string_view location) const;

 private:
  std::vector<std::string> entries_;
  std::unordered_set<std::string_view> files_, folders_;  // into `entries_`; folders without their '/'
};

}  // namespace velomark::project
