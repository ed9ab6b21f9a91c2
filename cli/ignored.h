// The files git ignores, left out of a run of the command's own numbering.
#pragma once

#include <filesystem>
#include <future>
#include <optional>
#include <cstdint>
#include <set>
#include <vector>

#include "platform/thread_pool.h"
#include "platform/file_stat.h"
#include "project/git_ignores.h"
#include "project/project_files.h"
#include "records/state.h"

namespace velomark::cli {

// Git's whole answer for the project, and the files that decide it with their stats, taken before
// git read them.
struct GitAnswer {
  std::optional<std::vector<std::filesystem::path>> gitFiles;  // none: git cannot say which
  std::vector<std::optional<FileStat>> stats;
  project::GitIgnored answer;
};

// Asks git for its whole answer on a thread of its own, where a run will need it whatever the walk
// finds (there is no state to reuse), so that git runs while the folders are searched. Invalid
// outside a work tree.
std::future<GitAnswer> AskGitEarly(const std::filesystem::path& projectDir, bool keepRules);

// The hash of a file's key for records::FilesFingerprint.
std::uint64_t KeyHash(const project::ProjectFile& file);

// Leaves out of `files` those below `projectDir` that git ignores there, but for the files in
// `named`, and notes in `seen` what decided it. `keyHashes` are then those of the files' keys
// that are left, in their order (FilesFingerprint::OfKey), or empty. Git is asked about every file when the state knows
// no answer, or something that decides it has changed since; else only about files the state has
// never seen, if any. Outside a work tree, or where git cannot be run, nothing is left out.
// `early`, when valid, is git's whole answer, asked while the folders were searched.
void LeaveOutIgnored(const std::filesystem::path& projectDir, const std::set<std::filesystem::path>& named,
                     const records::RunState& state, ThreadPool& pool, project::ProjectFiles& files,
                     records::IgnoresSeen& seen, std::vector<std::uint64_t>& keyHashes,
                     std::future<GitAnswer>& early);

}  // namespace velomark::cli
