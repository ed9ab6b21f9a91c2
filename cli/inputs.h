// What a run starts from, worked out from the options: its settings, the project's files, the
// compilation database's other objects and the IDs that --reserve names.
#pragma once

#include <filesystem>
#include <optional>
#include <set>

#include "cli/options.h"
#include "cli/runs.h"
#include "records/state.h"

namespace velomark::cli {

// The settings of a run; throws CommandError for a project directory that cannot be found.
RunSettings SettingsOf(const Options& options);

// The state file the run keeps, if any.
records::RunState StateOf(const Options& options);

// The IDs of objects, archives and images (--reserve, --image), read before anything is written.
// Throws CommandError for a file that holds no object.
std::vector<std::pair<std::string, objects::IdNumbers>> IdsInFiles(const std::vector<std::filesystem::path>& files);

// What is said of `shown`, the file at `path`, when it holds no object whose IDs are read: that it
// is a host's COFF object or image, where its first bytes say so; else `otherwise`.
std::string NotAnObjectText(const std::string& shown, const std::string& path, const std::string& otherwise);

// Searches the project's files on `pool` while the state, and the database where it will be
// needed, are read; then works out the database's other objects. Throws CommandError.
void GatherInputs(const Options& options, const RunSettings& settings, records::RunState& state, ThreadPool& pool,
                  ProjectInputs& inputs);

// The files the user listed one by one rather than through a folder.
std::set<std::filesystem::path> NamedFiles(const Options& options);

}  // namespace velomark::cli
