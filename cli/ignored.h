// The files git ignores, left out of a run of the command's own numbering.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <set>
#include <vector>

#include "platform/thread_pool.h"
#include "project/ignored_files.h"
#include "project/project_files.h"
#include "records/state.h"

namespace velomark::cli {

// The hash of a file's key for records::FilesFingerprint.
std::uint64_t KeyHash(const project::ProjectFile& file);

// Leaves out of `files` those below `projectDir` that git ignores there (project::DecideIgnored,
// from what `state` knows), but for the files in `named`; what decided it, for the state. `keyHashes`
// are then those of the files' keys that are left, in their order (FilesFingerprint::OfKey), or
// empty. Outside a work tree nothing is left out. `early`, when valid, is git's whole answer,
// asked while the folders were searched.
records::IgnoresSeen LeaveOutIgnored(const std::filesystem::path& projectDir,
                                     const std::set<std::filesystem::path>& named, const records::RunState& state,
                                     ThreadPool& pool, project::ProjectFiles& files,
                                     std::vector<std::uint64_t>& keyHashes, std::future<project::GitAnswer>& early);

}  // namespace velomark::cli
